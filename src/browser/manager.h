// The one record that knows about the in-app browser: its status, settings, the label of its
// window while one exists, the browsing sessions, and the desktop framework's browser windows.
// Lives in the shared application state for the whole run; each part has its own lock and
// readers get copies.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "browser/config.h"
#include "browser/session.h"
#include "platform/browser_host.h"
#include "state/app_state.h"

namespace corvessa::browser {

class BrowserManager {
public:
    explicit BrowserManager(BrowserConfig config = default_config());

    BrowserStatus get_status() const { return status_.get(); }
    void set_status(BrowserStatus status) {
        std::lock_guard lock(transition_);
        status_.set(std::move(status));
    }
    bool is_open() const { return get_status().kind == BrowserStatus::Kind::Open; }

    // Sets Opening unless an opening is under way; returns the status it replaced, or nullopt
    // when it refused. One step, so two overlapping openings never both build a window.
    std::optional<BrowserStatus> begin_opening();

    BrowserConfig get_config() const { return config_.get(); }
    void update_config(BrowserConfig config) { config_.set(std::move(config)); }
    void set_proxy_port(std::uint16_t port) {
        config_.write([port](BrowserConfig& c) { c.proxy_port = port; });
    }

    std::optional<std::string> get_window_label() const { return label_.get(); }
    void set_window_label(std::optional<std::string> label) { label_.set(std::move(label)); }

    const std::shared_ptr<session::SessionManager>& session_manager() const { return sessions_; }

    // The desktop framework's browser windows; null until the application has started (then
    // every window operation fails as if no window existed). Installing it also subscribes the
    // manager to the end of its windows.
    void attach_host(platform::BrowserHost* host);
    platform::BrowserHost* host() const;

    // A browser window ended by any road other than close_browser (closed by hand, its page's
    // process died): when it is the stored one, the state becomes Idle with no label and its
    // session ends, so nothing reports a window that is gone.
    void window_gone(const std::string& label);

private:
    std::mutex transition_;  // status changes, so that a read-and-set is one step
    state::Guarded<BrowserStatus> status_{BrowserStatus::idle()};
    state::Guarded<BrowserConfig> config_;
    state::Guarded<std::optional<std::string>> label_{std::nullopt};
    std::shared_ptr<session::SessionManager> sessions_ = std::make_shared<session::SessionManager>();
    state::Guarded<platform::BrowserHost*> host_{nullptr};
};

}  // namespace corvessa::browser
