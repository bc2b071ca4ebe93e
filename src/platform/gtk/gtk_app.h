// The GTK 3 / WebKitGTK 4.1 backend of platform::Application. Internal to platform/gtk.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/application.h"
#include "platform/gtk/browser_windows.h"
#include "platform/gtk/webkit_compat.h"
#include "platform/window_state.h"

namespace corvessa::platform::gtk {

class GtkApp final : public Application {
public:
    GtkApp(AppConfig config, bool automation);
    ~GtkApp() override;

    int run(const char* argv0);

    // AppHandle
    std::string identifier() const override { return config_.identifier; }
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
    void emit_to(std::string_view label, std::string_view event,
                 const nlohmann::ordered_json& payload) override;

    // Windows
    bool has_window(std::string_view label) const override;
    Status show_window(std::string_view label) override;
    Status hide_window(std::string_view label) override;
    Status focus_window(std::string_view label) override;
    Result<bool> is_minimized(std::string_view label) override;
    void request_exit(int code) override;

    // Application
    std::filesystem::path window_state_file() const override;
    bool automation() const override { return automation_; }
    BrowserHost& browser_host() override { return browser_host_; }

    // Used by the scheme handler and the signal callbacks (main thread).
    const AppConfig& config() const { return config_; }
    WebKitWebView* main_view() const { return view_; }
    GtkWindow* main_window() const { return window_; }
    void page_ready();
    void request_close(std::string_view label);
    void start_dragging();
    // The page's background colour ("#rrggbb"): painted by the window and the view now, and
    // kept for the next start, where it is painted before the page's first frame.
    void set_background(const std::string& color);
    void record_press(const GdkEventButton* ev);

    // Signal handlers.
    void on_activate();
    // This launch is the running instance; the toolkit is not started yet.
    void on_running_instance();
    void on_startup();
    bool on_delete();
    void on_focus(bool in);
    void on_configure();
    void on_scale_changed();
    void on_load_changed(WebKitLoadEvent event);
    void on_web_process_terminated();

private:
    void create_main_window();
    WebKitWebView* create_view();
    void deliver(const std::string& event, const std::string& payload);
    void call_emit(const std::string& event, const std::string& payload);
    void load_entry();
    void remember_position();
    void save_positions();
    void restore_position();
    void apply_background();

    AppConfig config_;
    bool automation_;
    GtkApplication* gapp_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool started_ = false;
    bool activated_ = false;
    int exit_code_ = 0;

    // Events wait here until the page says it listens (and again after a reload).
    bool page_ready_ = false;
    std::deque<std::pair<std::string, std::string>> pending_;

    // The last button press on the page, for a drag that the page starts afterwards.
    struct Press {
        guint button = 0;
        double x_root = 0, y_root = 0;
        guint32 time = 0;
    };
    std::optional<Press> last_press_;

    std::optional<WindowStateFile> state_file_;
    std::map<std::string, WindowPosition> positions_;
    guint save_timer_ = 0;

    GtkBrowserHost browser_host_;

    std::optional<WindowBackgroundFile> background_file_;
    std::string background_{kDefaultWindowBackground};
    GtkCssProvider* background_css_ = nullptr;
};

// Installs the app:// scheme on the web context (once).
void register_app_scheme(WebKitWebContext* context, GtkApp* app);

}  // namespace corvessa::platform::gtk
