// The "core-status-change" event and the status emitter's shared state. The lifecycle commands
// announce a change through emit_core_status, which also records it as the last known state so
// that a background status poller does not take a requested stop for a crash.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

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

    // StatusEvent { core_running: true, connected: true, current_node: None, latency: None, mode: "rule", timestamp: 1 }
    std::string debug() const;
};
void to_json(nlohmann::ordered_json& j, const StatusEvent& e);

struct StatusEmitterState {
    std::string api_base_url = "http://127.0.0.1:9090";
    std::optional<std::string> api_secret;
    std::uint64_t interval_ms = 1000;
    bool running = false;
    bool last_core_running = false;
    std::uint64_t last_active_count = 0;
};

class StatusEventEmitter {
public:
    StatusEventEmitter();

    // Emits "core-status-change" for a core that runs (or not) and records it as the last
    // announced state. Never fails; a failed emission is logged.
    void emit_core_status(platform::AppHandle& app, bool running);

    // The controller address, secret and interval a poller uses from its next start.
    void update_config(std::string base_url, std::optional<std::string> secret, std::uint64_t interval_ms);

    StatusEmitterState state() const;

    // Shared with a polling task, which keeps its own reference.
    struct Shared {
        mutable std::shared_mutex mu;
        StatusEmitterState state;
    };
    std::shared_ptr<Shared> shared() const { return shared_; }

private:
    std::shared_ptr<Shared> shared_;
};

StatusEventEmitter& STATUS_EMITTER();

}  // namespace corvessa::events::status
