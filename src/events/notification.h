// The log-event emitter: while started, messages handed to emit_log reach the page as
// "log-message". It runs no task; start and stop only fill and empty the handle it emits through.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace corvessa::platform {
class AppHandle;
}

namespace corvessa::events::notification {

// "debug", "info", "warn" or "error": the level lower-cased, "warning" read as "warn", anything
// else (such as "trace" or an empty text) as "info".
std::string_view normalise_level(std::string_view level);

class NotificationEventEmitter {
public:
    NotificationEventEmitter();

    void start(platform::AppHandle& app);
    void stop();
    // Emits {level, message, timestamp} while started; otherwise drops the message silently.
    // `level` is expected normalised.
    void emit_log(std::string_view level, std::string_view message);

    bool is_running() const;

private:
    struct Running {
        mutable std::shared_mutex mu;
        bool value = false;
    };
    struct HandleSlot {
        mutable std::shared_mutex mu;
        platform::AppHandle* app = nullptr;
    };
    std::shared_ptr<Running> running_;
    std::shared_ptr<HandleSlot> slot_;
};

NotificationEventEmitter& NOTIFICATION_EMITTER();

}  // namespace corvessa::events::notification
