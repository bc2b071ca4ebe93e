/*
 * Tells the page when the core comes up, goes down or changes its number of connections. Each
 * polling cycle queries the controller, compares the answers with the values last recorded in the
 * shared block and acts only on a difference; a core that went down is handed to the restart
 * policy. emit_core_status writes the same last_core_running field, so a change announced there is
 * not news to the next cycle. The shared block is guarded by its own mutex, the restart policy by
 * a separate one at file scope.
 */
#include "events/status.h"

#include <exception>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "core/manager.h"
#include "platform/app_handle.h"
#include "utils/logger.h"
#include "utils/time.h"

namespace corvessa::events::status {

std::string StatusEvent::debug() const {
    return fmt::format(
        "StatusEvent {{ core_running: {}, connected: {}, current_node: {}, latency: {}, mode: \"{}\", "
        "timestamp: {} }}",
        core_running, connected,
        current_node ? fmt::format("Some(\"{}\")", *current_node) : std::string("None"),
        latency ? fmt::format("Some({})", *latency) : std::string("None"), mode, timestamp);
}

void to_json(nlohmann::ordered_json& j, const StatusEvent& e) {
    j = nlohmann::ordered_json::object();
    j["coreRunning"] = e.core_running;
    j["connected"] = e.connected;
    // An absent node or latency is written as JSON null, so both keys are present in each event.
    j["currentNode"] =
        e.current_node ? nlohmann::ordered_json(*e.current_node) : nlohmann::ordered_json(nullptr);
    j["latency"] = e.latency ? nlohmann::ordered_json(*e.latency) : nlohmann::ordered_json(nullptr);
    j["mode"] = e.mode;
    j["timestamp"] = e.timestamp;
}

namespace {

StatusEvent status_event(bool running) {
    StatusEvent ev;
    ev.core_running = running;
    ev.connected = running;
    ev.timestamp = utils::time::now_millis();
    return ev;
}

// "core-status-change"; a failed emission is logged after `failure`.
void emit_logged(platform::AppHandle& app, const StatusEvent& ev, std::string_view failure) {
    try {
        app.emit("core-status-change", nlohmann::ordered_json(ev));
    } catch (const std::exception& e) {
        CLOG_WARN("{}: {}", failure, e.what());
    }
}

// A std::exception must not get out of here: thrown from the crash callback, it would cut short
// the restart that callback belongs to.
void emit_quietly(platform::AppHandle& app, bool running) {
    try {
        app.emit("core-status-change", nlohmann::ordered_json(status_event(running)));
    } catch (const std::exception&) {
    }
}

// A core that was up and no longer answers. A stop that was asked for (stop_core, the exit
// clean-up, the stop half of a restart) is no crash: nothing is announced or restarted here;
// whoever stopped it announces it (see the installed restart policy).
std::mutex g_restart_mu;
core::restart_policy::RestartAfterCrash g_restart;  // guarded by g_restart_mu

// The policy is copied under the lock and called after it is released, so a long restart does not
// block set_restart_policy. With no policy installed, on_crash is called here, so the crash is
// still announced before the error is returned.
Result<bool> restart_after_crash(std::uint32_t limit, const std::function<void()>& on_crash) {
    core::restart_policy::RestartAfterCrash restart;
    {
        std::lock_guard lock(g_restart_mu);
        restart = g_restart;
    }
    if (!restart) {
        on_crash();
        return AppError::internal("No restart policy installed");
    }
    return restart(limit, on_crash);
}

// The outcome has three cases: an error means the restart failed, false means the stop was asked
// for, and true means the core is up again. The first two leave last_core_running at the false the
// cycle has just recorded.
void handle_core_down(platform::AppHandle& app, StatusEventEmitter::Shared& shared, std::uint32_t limit) {
    auto crashed = [&] {
        CLOG_WARN("[StatusEmitter] Core crashed! Attempting auto-restart...");
        emit_quietly(app, false);
    };
    Result<bool> outcome = restart_after_crash(limit, crashed);
    if (!outcome.ok()) {
        CLOG_ERROR("[StatusEmitter] Core auto-restart failed: {}", outcome.error().display());
        return;
    }
    if (!outcome.value()) {
        CLOG_INFO("[StatusEmitter] Core stopped on request, not restarting");
        return;
    }
    CLOG_INFO("[StatusEmitter] Core auto-restarted successfully");
    emit_quietly(app, true);
    std::unique_lock lock(shared.mu);
    // Without this, the next healthy cycle would compare up with the recorded false and announce
    // the same recovery a second time.
    shared.state.last_core_running = true;
}

void status_cycle(platform::AppHandle& app, StatusEventEmitter::Shared& shared,
                  const poller::ControllerSource& source) {
    std::uint32_t limit = StatusEventEmitter::kRestartLimit;
    {
        std::shared_lock lock(shared.mu);
        limit = shared.restart_limit;
    }
    // Both requests run with no lock held, so a slow controller does not block callers that need
    // the shared state.
    const auto api = source.current();
    const bool up = api.health_check().ok();
    auto connections = api.get_connections();

    bool came_up = false;
    bool went_down = false;
    {
        std::unique_lock lock(shared.mu);
        // Only a change counts. Recorded true and now down sets went_down once; the next cycle
        // compares false with false and does nothing, so a failed restart is not tried again until
        // the core has been seen up. As the field starts false, a core that is down at the first
        // cycle is not taken for a crash.
        if (up != shared.state.last_core_running) {
            shared.state.last_core_running = up;
            came_up = up;
            went_down = !up;
        }
    }
    if (came_up) {
        const StatusEvent ev = status_event(true);
        CLOG_DEBUG("Core status changed, emitting event: {}", ev.debug());
        emit_logged(app, ev, "Failed to emit core status change event");
    } else if (went_down) {
        handle_core_down(app, shared, limit);
    }

    if (connections.ok()) {
        const auto& c = connections.value();
        const std::uint64_t count = c.connections ? c.connections->size() : 0;
        std::unique_lock lock(shared.mu);
        // Grown totals alone send nothing: 3 connections before and 3 now gives no event.
        if (count != shared.state.last_active_count) {
            nlohmann::ordered_json payload = nlohmann::ordered_json::object();
            payload["active_count"] = count;
            payload["upload_total"] = c.upload_total;
            payload["download_total"] = c.download_total;
            try {
                app.emit("connection-change", payload);
            } catch (const std::exception& e) {
                CLOG_WARN("Failed to emit connection change event: {}", e.what());
            }
        }
        // Recorded even when the emission failed, so that change is not sent again.
        shared.state.last_active_count = count;
    }
}

}  // namespace

StatusEventEmitter::StatusEventEmitter() : poller_({"Status", "status"}, status_cycle) {}

void StatusEventEmitter::configure(std::optional<std::uint64_t> interval_ms,
                                   std::optional<std::string> api_base_url,
                                   std::optional<std::string> api_secret) {
    auto& shared = poller_.shared();
    std::unique_lock lock(shared.mu);
    auto& s = shared.state;
    s.interval_ms = interval_ms.value_or(poller::kDefaultIntervalMs);
    // Without an address the flag is cleared, and the next start then reads the manager's
    // controller; the default address and any secret stored below go unused.
    s.api_configured = api_base_url.has_value();
    s.api_base_url = api_base_url ? std::move(*api_base_url) : std::string(poller::kDefaultController);
    s.api_secret = std::move(api_secret);
}

void StatusEventEmitter::set_restart_limit_for_testing(std::uint32_t limit) {
    std::unique_lock lock(poller_.shared().mu);
    poller_.shared().restart_limit = limit;
}

void StatusEventEmitter::emit_core_status(platform::AppHandle& app, bool running) {
    const StatusEvent ev = status_event(running);
    CLOG_INFO("Emitting core status event: {}", ev.debug());
    emit_logged(app, ev, "Failed to emit core status event");
    std::unique_lock lock(poller_.shared().mu);
    // Recording a requested stop as false keeps a later cycle that finds the core down from
    // treating it as a crash.
    poller_.shared().state.last_core_running = running;
}

void set_restart_policy(core::restart_policy::RestartAfterCrash restart) {
    std::lock_guard lock(g_restart_mu);
    g_restart = std::move(restart);
}

StatusEventEmitter& STATUS_EMITTER() {
    // Never deleted, so no destructor runs at program exit while other threads may still use the
    // emitter.
    static StatusEventEmitter* e = new StatusEventEmitter();
    return *e;
}

}  // namespace corvessa::events::status
