#include "events/status.h"

#include <exception>

#include <fmt/format.h>

#include "platform/app_handle.h"
#include "utils/logger.h"
#include "utils/time.h"

namespace corvessa::events::status {

std::string StatusEvent::debug() const {
    return fmt::format(
        "StatusEvent {{ core_running: {}, connected: {}, current_node: {}, latency: {}, mode: \"{}\", timestamp: {} }}",
        core_running, connected, current_node ? fmt::format("Some(\"{}\")", *current_node) : std::string("None"),
        latency ? fmt::format("Some({})", *latency) : std::string("None"), mode, timestamp);
}

void to_json(nlohmann::ordered_json& j, const StatusEvent& e) {
    j = nlohmann::ordered_json::object();
    j["coreRunning"] = e.core_running;
    j["connected"] = e.connected;
    j["currentNode"] = e.current_node ? nlohmann::ordered_json(*e.current_node) : nlohmann::ordered_json(nullptr);
    j["latency"] = e.latency ? nlohmann::ordered_json(*e.latency) : nlohmann::ordered_json(nullptr);
    j["mode"] = e.mode;
    j["timestamp"] = e.timestamp;
}

StatusEventEmitter::StatusEventEmitter() : shared_(std::make_shared<Shared>()) {}

void StatusEventEmitter::emit_core_status(platform::AppHandle& app, bool running) {
    StatusEvent ev;
    ev.core_running = running;
    ev.connected = running;
    ev.mode = "rule";
    ev.timestamp = utils::time::now_millis();
    CLOG_INFO("Emitting core status event: {}", ev.debug());
    try {
        app.emit("core-status-change", nlohmann::ordered_json(ev));
    } catch (const std::exception& e) {
        CLOG_WARN("Failed to emit core status event: {}", e.what());
    }
    std::unique_lock lock(shared_->mu);
    shared_->state.last_core_running = running;
}

void StatusEventEmitter::update_config(std::string base_url, std::optional<std::string> secret,
                                       std::uint64_t interval_ms) {
    std::unique_lock lock(shared_->mu);
    shared_->state.api_base_url = std::move(base_url);
    shared_->state.api_secret = std::move(secret);
    shared_->state.interval_ms = interval_ms;
}

StatusEmitterState StatusEventEmitter::state() const {
    std::shared_lock lock(shared_->mu);
    return shared_->state;
}

StatusEventEmitter& STATUS_EMITTER() {
    static StatusEventEmitter* e = new StatusEventEmitter();
    return *e;
}

}  // namespace corvessa::events::status
