// The "core-status-change" event and the status emitter. The lifecycle commands announce a change
// through emit_core_status, which also records it as the last known state. The status poller,
// once started, checks the core's controller every interval, announces a core that came up,
// restarts one that went down by itself, and announces a change in the number of connections
// ("connection-change").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/restart_policy.h"
#include "events/poller.h"

namespace corvessa::platform {
class AppHandle;
}

namespace corvessa::events::status {

struct StatusEvent {
    bool core_running = false;
    bool connected = false;
    std::optional<std::string> current_node;
    std::optional<std::int32_t> latency;
    std::string mode = "rule";
    std::int64_t timestamp = 0;

    // StatusEvent { core_running: true, connected: true, current_node: None, latency: None, mode: "rule",
    // timestamp: 1 }
    std::string debug() const;
};
void to_json(nlohmann::ordered_json& j, const StatusEvent& e);

struct StatusEmitterState : poller::Settings {
    bool last_core_running = false;
    std::uint64_t last_active_count = 0;
};

class StatusEventEmitter {
public:
    StatusEventEmitter();

    // Emits "core-status-change" for a core that runs (or not) and records it as the last
    // announced state. Never fails; a failed emission is logged.
    void emit_core_status(platform::AppHandle& app, bool running);

    void start(platform::AppHandle& app) { poller_.start(app); }
    void stop() { poller_.stop(); }

    // The controller address, secret and interval a poller uses from its next start.
    void update_config(std::string base_url, std::optional<std::string> secret, std::uint64_t interval_ms) {
        poller_.update_config(std::move(base_url), std::move(secret), interval_ms);
    }
    // configure_status_events: a value not given goes back to its default (interval 1000 ms, no
    // secret, and the controller the core runs with).
    void configure(std::optional<std::uint64_t> interval_ms, std::optional<std::string> api_base_url,
                   std::optional<std::string> api_secret);

    StatusEmitterState state() const { return poller_.state(); }
    bool is_running() const { return poller_.is_running(); }

    // Automatic restarts stop once the core manager has counted this many restarts.
    static constexpr std::uint32_t kRestartLimit = 3;

    // Waits at most `within` until every polling task has ended (a stopped poller finishes the
    // cycle under way first); true when none is left.
    bool wait_tasks_ended(std::chrono::milliseconds within) { return poller_.wait_ended(within); }

    // Test seam: the restart limit.
    void set_restart_limit_for_testing(std::uint32_t limit);
    int polling_tasks_for_testing() const { return poller_.alive(); }
    // Stops the poller, waits for its task and puts every field back to its default.
    void reset_for_testing() { poller_.reset(); }

    // Shared with a polling task.
    struct Shared {
        mutable std::shared_mutex mu;
        StatusEmitterState state;
        std::uint32_t restart_limit = kRestartLimit;  // guarded by mu
        void reset() {
            state = StatusEmitterState{};
            restart_limit = kRestartLimit;
        }
    };

private:
    poller::Poller<Shared> poller_;
};

StatusEventEmitter& STATUS_EMITTER();

// The restart a poller gives a core that stopped answering, installed by the assembly. Until one
// is installed a crashed core is announced but not restarted.
void set_restart_policy(core::restart_policy::RestartAfterCrash restart);

}  // namespace corvessa::events::status
