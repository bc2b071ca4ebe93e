// The in-app browser's windows on GTK/WebKit: plain top-level windows whose web views live in a
// web context of their own, with an ephemeral website-data store that nothing else shares. The
// app:// scheme of that context refuses every request, so a visited page never reaches the
// command bridge or the front end's files. Internal to platform/gtk.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/browser_host.h"
#include "platform/gtk/webkit_compat.h"

namespace corvessa::platform::gtk {

class GtkBrowserHost final : public BrowserHost {
public:
    GtkBrowserHost() = default;
    ~GtkBrowserHost() override;
    GtkBrowserHost(const GtkBrowserHost&) = delete;
    GtkBrowserHost& operator=(const GtkBrowserHost&) = delete;

    Status create_window(const BrowserWindowOptions& options) override;
    bool has_window(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Status focus_window(std::string_view label) override;
    Status close_window(std::string_view label) override;
    Status run_script(std::string_view label, const std::string& script) override;
    Result<nlohmann::ordered_json> evaluate_script(std::string_view label,
                                                   const std::string& script) override;
    Result<std::string> current_url(std::string_view label) override;
    Status clear_data(std::uint32_t kinds) override;
    void set_closed_listener(std::function<void(const std::string& label)> listener) override;

    // Main thread: a window's end (destroyed by any road).
    void on_window_destroyed(const std::string& label);

    // Main thread: the web view of a window, or nullptr.
    WebKitWebView* view_of(std::string_view label) const;

private:
    struct Window {
        GtkWindow* window = nullptr;
        WebKitWebView* view = nullptr;
    };
    WebKitWebContext* context();  // built on first use (main thread)
    Status build(const BrowserWindowOptions& options);

    // Touched on the main thread only.
    std::map<std::string, Window, std::less<>> windows_;
    WebKitWebContext* context_ = nullptr;

    std::mutex listener_mu_;
    std::function<void(const std::string&)> listener_;
};

// Answers an app:// request with 403 Forbidden (the main view's scheme handler and the browser
// context's refusing one share it).
void refuse_scheme_request(WebKitURISchemeRequest* request);

}  // namespace corvessa::platform::gtk
