/*
 * Keeps the browser's status, window label and session in step as windows open and vanish. The
 * host's closed listener calls window_gone, which resets the state only if the stored window ended
 * on its own. Status changes go through transition_, because the lock inside status_ covers just a
 * single get or set.
 */
#include "browser/manager.h"

#include "utils/logger.h"

namespace corvessa::browser {

BrowserManager::BrowserManager(BrowserConfig config) : config_(std::move(config)) {}

std::optional<BrowserStatus> BrowserManager::begin_opening() {
    std::lock_guard lock(transition_);
    BrowserStatus previous = status_.get();
    // Any other status gives way: from Open, the status becomes Opening and Open is returned.
    if (previous.kind == BrowserStatus::Kind::Opening) return std::nullopt;
    status_.set(BrowserStatus::opening());
    return previous;
}

void BrowserManager::attach_host(platform::BrowserHost* host) {
    host_.set(host);
    if (host == nullptr) return;
    // The manager lives as long as the application state, which outlives every window.
    host->set_closed_listener([this](const std::string& label) { window_gone(label); });
}

platform::BrowserHost* BrowserManager::host() const {
    return host_.get();
}

void BrowserManager::window_gone(const std::string& label) {
    {
        std::lock_guard lock(transition_);
        // close_browser and a recreating open_browser tidy up after themselves.
        const auto kind = status_.get().kind;
        if (kind == BrowserStatus::Kind::Closing || kind == BrowserStatus::Kind::Opening) return;
        // An event for some other window must not reset the stored one.
        if (label_.get() != label) return;
        label_.set(std::nullopt);
        status_.set(BrowserStatus::idle());
    }
    // Runs after transition_ is released, so session work does not hold up status changes.
    CLOG_INFO("Isolated browser window closed outside the program: {}", label);
    sessions_->end_session();
}

}  // namespace corvessa::browser
