// The traffic poller: once started, it reads the core's traffic totals every interval, turns the
// growth since the previous sample into speeds and pushes each sample to the page as
// "traffic-update". emit_once takes one sample on demand, on the same shared sample fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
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

struct TrafficEmitterState {
    std::string api_base_url = poller::kDefaultController;
    std::optional<std::string> api_secret;
    std::uint64_t interval_ms = poller::kDefaultIntervalMs;
    bool running = false;
    // An address was set by configure_traffic_events or get_config_content; until then the
    // poller reads the controller the core manager talks to.
    bool api_configured = false;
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

    void start(platform::AppHandle& app);
    void stop();
    // Replaces address, secret and interval; a running poller keeps what it started with.
    void update_config(std::string api_base_url, std::optional<std::string> api_secret,
                       std::uint64_t interval_ms);
    // configure_traffic_events: each value given replaces the current one, the others stay.
    void configure(std::optional<std::uint64_t> interval_ms, std::optional<std::string> api_base_url,
                   std::optional<std::string> api_secret);
    // One sample now, emitted and returned; or the failure text.
    std::variant<TrafficEvent, std::string> emit_once(platform::AppHandle& app);

    TrafficEmitterState state() const;
    bool is_running() const;

    // Waits at most `within` until every polling task has ended; true when none is left.
    bool wait_tasks_ended(std::chrono::milliseconds within);

    // Test seam: the monotonic clock the speeds are measured with (empty restores the real one).
    void set_clock_for_testing(std::function<MonotonicTime()> clock);
    int polling_tasks_for_testing() const;
    // Stops the poller, waits for its task and puts every field back to its default.
    void reset_for_testing();

    struct Shared {
        mutable std::shared_mutex mu;
        TrafficEmitterState state;
        std::function<MonotonicTime()> clock;  // guarded by mu
        poller::TaskCount tasks;
        MonotonicTime now() const;  // call with mu held
    };

private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<poller::StopSlot> slot_;
};

TrafficEventEmitter& TRAFFIC_EMITTER();

}  // namespace corvessa::events::traffic
