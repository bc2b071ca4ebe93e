// The traffic poller: once started, it reads the core's traffic totals every interval, turns the
// growth since the previous sample into speeds and pushes each sample to the page as
// "traffic-update". emit_once takes one sample on demand, on the same shared sample fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "events/poller.h"

namespace corvessa::platform {
class AppHandle;
}

namespace corvessa::events::traffic {

struct TrafficEvent {
    std::uint64_t upload_speed = 0;
    std::uint64_t download_speed = 0;
    std::uint64_t upload_total = 0;
    std::uint64_t download_total = 0;
    std::int64_t timestamp = 0;
    bool operator==(const TrafficEvent&) const = default;
};
void to_json(nlohmann::ordered_json& j, const TrafficEvent& e);

using MonotonicTime = std::chrono::steady_clock::time_point;

struct TrafficEmitterState : poller::Settings {
    std::optional<MonotonicTime> last_sample_at;
    std::uint64_t last_upload_total = 0;
    std::uint64_t last_download_total = 0;
};

struct Speeds {
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
};
// Speeds of a new sample against the previous one held in `state`, then records the sample.
// No previous sample or no time passed: 0. A total below the previous one: 0 for that direction.
Speeds take_sample(TrafficEmitterState& state, std::uint64_t upload_total, std::uint64_t download_total,
                   MonotonicTime now);

class TrafficEventEmitter {
public:
    TrafficEventEmitter();

    void start(platform::AppHandle& app) { poller_.start(app); }
    void stop() { poller_.stop(); }
    // Replaces address, secret and interval; a running poller keeps what it started with.
    void update_config(std::string api_base_url, std::optional<std::string> api_secret,
                       std::uint64_t interval_ms) {
        poller_.update_config(std::move(api_base_url), std::move(api_secret), interval_ms);
    }
    // configure_traffic_events: each value given replaces the current one, the others stay.
    void configure(std::optional<std::uint64_t> interval_ms, std::optional<std::string> api_base_url,
                   std::optional<std::string> api_secret);
    // One sample now, emitted and returned; or the failure text.
    std::variant<TrafficEvent, std::string> emit_once(platform::AppHandle& app);

    TrafficEmitterState state() const { return poller_.state(); }
    bool is_running() const { return poller_.is_running(); }

    // Waits at most `within` until every polling task has ended; true when none is left.
    bool wait_tasks_ended(std::chrono::milliseconds within) { return poller_.wait_ended(within); }

    // Test seam: the monotonic clock the speeds are measured with (empty restores the real one).
    void set_clock_for_testing(std::function<MonotonicTime()> clock);
    int polling_tasks_for_testing() const { return poller_.alive(); }
    // Stops the poller, waits for its task and puts every field back to its default.
    void reset_for_testing() { poller_.reset(); }

    struct Shared {
        mutable std::shared_mutex mu;
        TrafficEmitterState state;
        std::function<MonotonicTime()> clock;  // guarded by mu
        MonotonicTime now() const;             // call with mu held
        void reset() {
            state = TrafficEmitterState{};
            clock = nullptr;
        }
    };

private:
    poller::Poller<Shared> poller_;
};

TrafficEventEmitter& TRAFFIC_EMITTER();

}  // namespace corvessa::events::traffic
