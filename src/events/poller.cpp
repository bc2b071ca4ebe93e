#include "events/poller.h"

#include <utility>

#include "core/manager.h"
#include "platform/windows.h"
#include "utils/logger.h"

namespace corvessa::events::poller {

ControllerSource::ControllerSource(bool configured, std::string base_url, std::optional<std::string> secret) {
    if (configured) own_.emplace(std::move(base_url), std::move(secret));
}

core::api::MihomoApi ControllerSource::current() const {
    // A copy shares the manager's HTTP client, so its connections are reused between cycles.
    auto managed = core::manager::CORE_MANAGER().api();
    // An address given without a secret that is the core's own controller is read with the
    // manager's client, which carries the secret the core runs with. The secret is never sent
    // to any other address.
    if (own_ && (own_->secret() || own_->base_url() != managed.base_url())) return *own_;
    return managed;
}

void run_loop(std::stop_token st, const Names& names, const Snapshot& snap,
              const std::function<bool()>& still_running,
              const std::function<void(const ControllerSource&)>& cycle) {
    const ControllerSource source(snap.configured, snap.api_base_url, snap.api_secret);
    const auto interval = std::chrono::milliseconds(snap.interval_ms);
    for (;;) {
        // While the main window is hidden nobody sees what a cycle reports, and the program
        // should not wake: the loop rests until the window shows again or the core process ends
        // (a crash is still restarted at once), and looks at once then.
        const std::uint64_t seen = utils::background_loop::nudges();
        const bool stop = platform::main_window_visible()
                              ? utils::background_loop::stopped_within(st, interval)
                              : utils::background_loop::stopped_or_nudged_within(st, kHiddenRest, seen);
        if (stop) {
            CLOG_DEBUG("{} polling loop received stop signal", names.title);
            break;
        }
        if (!still_running()) break;
        cycle(source);
    }
    CLOG_DEBUG("{} polling loop exited", names.title);
}

void log_already_running(const Names& names) {
    CLOG_WARN("{} emitter already running", names.title);
}

void log_started(const Names& names, bool started) {
    if (!started) CLOG_WARN("Failed to spawn {} polling task", names.lower);
    CLOG_INFO("{} event emitter started", names.title);
}

void log_stopped(const Names& names) {
    CLOG_INFO("{} event emitter stopped", names.title);
}

}  // namespace corvessa::events::poller
