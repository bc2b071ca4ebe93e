/*
 * Turns the core's running traffic totals into speeds and sends them to the page. The polling
 * cycle and emit_once both fetch totals, pass them through take_sample under the shared mutex and
 * emit the result. They share one previous sample, so an emit_once between two cycles shortens the
 * span the next cycle measures. Speeds rest on the monotonic clock, while the event's timestamp is
 * read separately. When the fetch fails, the cycle emits zeros and emit_once returns the error
 * text.
 */
#include "events/traffic.h"

#include <cmath>
#include <exception>
#include <limits>
#include <mutex>

#include "platform/app_handle.h"
#include "utils/logger.h"
#include "utils/time.h"

namespace corvessa::events::traffic {

namespace {

// Truncates toward zero; beyond the type's range gives its maximum, negative or NaN gives 0.
std::uint64_t to_speed(double v) {
    // Written as a negation so that NaN, for which each comparison is false, also ends here.
    if (!(v > 0)) return 0;
    // The bound is 2^64, the first value that does not fit; converting it or anything larger would
    // be undefined behaviour.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

void emit_event(platform::AppHandle& app, const TrafficEvent& ev) {
    app.emit("traffic-update", nlohmann::ordered_json(ev));
}

void traffic_cycle(platform::AppHandle& app, TrafficEventEmitter::Shared& shared,
                   const poller::ControllerSource& source) {
    auto totals = source.current().get_traffic();
    if (!totals.ok()) {
        CLOG_DEBUG("Failed to get traffic data: {}", totals.error().display());
        // The totals are zero here too, but the stored sample is left alone. The next success
        // therefore measures across the whole gap: 3000 bytes more after 3 seconds gives 1000.
        TrafficEvent zero;
        zero.timestamp = utils::time::now_millis();
        try {
            emit_event(app, zero);
        } catch (const std::exception& e) {
            CLOG_WARN("Failed to emit zero traffic event: {}", e.what());
        }
        return;
    }
    const auto [up, down] = totals.value();
    CLOG_DEBUG("[Traffic] Got traffic: up={}, down={}", up, down);
    Speeds speeds;
    {
        // The lock also covers shared.now(), which reads the replaceable clock, and is released
        // before the event is emitted.
        std::unique_lock lock(shared.mu);
        speeds = take_sample(shared.state, up, down, shared.now());
    }
    const TrafficEvent ev{speeds.upload, speeds.download, up, down, utils::time::now_millis()};
    try {
        emit_event(app, ev);
    } catch (const std::exception& e) {
        CLOG_WARN("Failed to emit traffic event: {}", e.what());
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TrafficEvent& e) {
    j = nlohmann::ordered_json::object();
    j["upload_speed"] = e.upload_speed;
    j["download_speed"] = e.download_speed;
    j["upload_total"] = e.upload_total;
    j["download_total"] = e.download_total;
    j["timestamp"] = e.timestamp;
}

// The caller holds the mutex that guards `state`. With a previous total of 1000 and a new one of
// 4000 two seconds later, the speed is 3000 / 2 = 1500.
Speeds take_sample(TrafficEmitterState& state, std::uint64_t upload_total, std::uint64_t download_total,
                   MonotonicTime now) {
    Speeds s;
    if (state.last_sample_at) {
        const auto gap = now - *state.last_sample_at;
        const double elapsed =
            gap.count() <= 0 ? 0.0 : std::chrono::duration_cast<std::chrono::duration<double>>(gap).count();
        if (elapsed > 0) {
            const auto grown = [](std::uint64_t now_total, std::uint64_t before) {
                // The totals are unsigned, so a plain subtraction would wrap to a huge number when
                // a counter starts again, for example 500 after 9000.
                return now_total > before ? now_total - before : 0;
            };
            s.upload = to_speed(static_cast<double>(grown(upload_total, state.last_upload_total)) / elapsed);
            s.download =
                to_speed(static_cast<double>(grown(download_total, state.last_download_total)) / elapsed);
        }
    }
    // Recorded on each call, also for a first sample or when no time has passed; growth seen with
    // no time passed thus never shows up in a speed.
    state.last_upload_total = upload_total;
    state.last_download_total = download_total;
    state.last_sample_at = now;
    return s;
}

MonotonicTime TrafficEventEmitter::Shared::now() const {
    // Calling an empty std::function would throw, hence the test before the call.
    return clock ? clock() : std::chrono::steady_clock::now();
}

TrafficEventEmitter::TrafficEventEmitter() : poller_({"Traffic", "traffic"}, traffic_cycle) {}

// An absent secret keeps the old one, so clearing it takes update_config or a reset. Nothing here
// sets api_configured back to false.
void TrafficEventEmitter::configure(std::optional<std::uint64_t> interval_ms,
                                    std::optional<std::string> api_base_url,
                                    std::optional<std::string> api_secret) {
    std::unique_lock lock(poller_.shared().mu);
    auto& s = poller_.shared().state;
    if (interval_ms) s.interval_ms = *interval_ms;
    if (api_base_url) {
        s.api_base_url = std::move(*api_base_url);
        s.api_configured = true;
    }
    if (api_secret) s.api_secret = std::move(*api_secret);
}

std::variant<TrafficEvent, std::string> TrafficEventEmitter::emit_once(platform::AppHandle& app) {
    bool configured = false;
    std::string url;
    std::optional<std::string> secret;
    auto& shared = poller_.shared();
    {
        std::shared_lock lock(shared.mu);
        configured = shared.state.api_configured;
        url = shared.state.api_base_url;
        secret = shared.state.api_secret;
    }
    // Built from the settings as they are now, so a new configuration applies here at once, even
    // while a running poller still uses the snapshot from its start.
    const poller::ControllerSource source(configured, std::move(url), std::move(secret));
    auto totals = source.current().get_traffic();
    if (!totals.ok()) return "Failed to get traffic data: " + totals.error().display();
    const auto [up, down] = totals.value();

    std::unique_lock lock(shared.mu);
    // The sample is recorded before the emission, so it stays the base for the next speed even if
    // emitting fails.
    const Speeds speeds = take_sample(shared.state, up, down, shared.now());
    const TrafficEvent ev{speeds.upload, speeds.download, up, down, utils::time::now_millis()};
    try {
        emit_event(app, ev);
    } catch (const std::exception& e) {
        return std::string("Failed to emit traffic event: ") + e.what();
    }
    return ev;
}

void TrafficEventEmitter::set_clock_for_testing(std::function<MonotonicTime()> clock) {
    std::unique_lock lock(poller_.shared().mu);
    poller_.shared().clock = std::move(clock);
}

TrafficEventEmitter& TRAFFIC_EMITTER() {
    // Left allocated until the process ends, so a polling thread still running at exit does not
    // meet a destroyed object.
    static TrafficEventEmitter* e = new TrafficEventEmitter();
    return *e;
}

}  // namespace corvessa::events::traffic
