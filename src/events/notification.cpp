/*
 * Forwards log messages to the application as "log-message" events between start() and stop(). The
 * running flag decides whether a start or stop goes ahead, and the handle slot decides whether
 * emit_log() sends or silently drops the message. Each has its own lock, and the two are not held
 * together.
 */
#include "events/notification.h"

#include <exception>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"
#include "utils/logger.h"
#include "utils/time.h"

namespace corvessa::events::notification {

std::string_view normalise_level(std::string_view level) {
    std::string lower(level);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "debug") return "debug";
    if (lower == "warn" || lower == "warning") return "warn";
    if (lower == "error") return "error";
    return "info";
}

NotificationEventEmitter::NotificationEventEmitter()
    : running_(std::make_shared<Running>()), slot_(std::make_shared<HandleSlot>()) {}

void NotificationEventEmitter::start(platform::AppHandle& app) {
    {
        std::unique_lock lock(running_->mu);
        // Test and set share one lock, so of two concurrent starts only one goes on; the other
        // leaves the stored handle alone.
        if (running_->value) {
            CLOG_WARN("Notification emitter already running");
            return;
        }
        running_->value = true;
    }
    {
        std::unique_lock lock(slot_->mu);
        // Only a pointer is kept, so the application handle must stay alive until stop() has
        // returned.
        slot_->app = &app;
    }
    CLOG_INFO("Notification event emitter started");
}

void NotificationEventEmitter::stop() {
    {
        std::unique_lock lock(running_->mu);
        if (!running_->value) return;
        running_->value = false;
    }
    {
        std::unique_lock lock(slot_->mu);
        slot_->app = nullptr;
    }
    CLOG_INFO("Notification event emitter stopped");
}

void NotificationEventEmitter::emit_log(std::string_view level, std::string_view message) {
    // Held while emitting (the emission does not wait), so a concurrent stop waits for it.
    std::shared_lock lock(slot_->mu);
    if (slot_->app == nullptr) return;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["level"] = std::string(level);
    payload["message"] = std::string(message);
    payload["timestamp"] = utils::time::now_millis();
    // A standard exception from the emission is logged here and does not reach the code that was
    // logging.
    try {
        slot_->app->emit("log-message", payload);
    } catch (const std::exception& e) {
        CLOG_WARN("Failed to emit log event: {}", e.what());
    }
}

bool NotificationEventEmitter::is_running() const {
    std::shared_lock lock(running_->mu);
    return running_->value;
}

NotificationEventEmitter& NOTIFICATION_EMITTER() {
    // The object is never deleted, so code running during program exit can still use it.
    static NotificationEventEmitter* e = new NotificationEventEmitter();
    return *e;
}

}  // namespace corvessa::events::notification
