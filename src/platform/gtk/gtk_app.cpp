#include "platform/gtk/gtk_app.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/bridge_protocol.h"
#include "platform/gtk/main_thread.h"
#include "platform/resources.h"
#include "utils/logger.h"

namespace corvessa::platform::gtk {

namespace {

// Events waiting for a page that never becomes ready are capped: the oldest go first.
constexpr std::size_t kMaxPendingEvents = 1024;

bool devtools_enabled() {
#ifndef NDEBUG
    return true;
#else
    const char* v = std::getenv("CORVESSA_DEVTOOLS");
    return v != nullptr && std::strcmp(v, "1") == 0;
#endif
}

GtkApp* self_of(gpointer p) {
    return static_cast<GtkApp*>(p);
}

gboolean on_delete_cb(GtkWidget*, GdkEvent*, gpointer self) {
    return self_of(self)->on_delete() ? TRUE : FALSE;
}
gboolean on_focus_in_cb(GtkWidget*, GdkEventFocus*, gpointer self) {
    self_of(self)->on_focus(true);
    return FALSE;
}
gboolean on_focus_out_cb(GtkWidget*, GdkEventFocus*, gpointer self) {
    self_of(self)->on_focus(false);
    return FALSE;
}
gboolean on_configure_cb(GtkWidget*, GdkEventConfigure*, gpointer self) {
    self_of(self)->on_configure();
    return FALSE;
}
void on_scale_cb(GObject*, GParamSpec*, gpointer self) {
    self_of(self)->on_scale_changed();
}
gboolean on_press_cb(GtkWidget*, GdkEventButton* ev, gpointer self) {
    self_of(self)->record_press(ev);
    return FALSE;
}

void on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    self_of(self)->on_load_changed(event);
}
void on_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    self_of(self)->on_web_process_terminated();
}
void on_view_close_cb(WebKitWebView*, gpointer self) {
    self_of(self)->request_close(kMainWindowLabel);
}

// The main view opens no windows of its own; outside links go through the opener.
GtkWidget* on_create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// The main view shows only the app's own pages. A navigation to any other origin is refused
// here, before its request is sent, so no foreign page's script ever runs in the view. WebKitGTK
// does not tell a frame's navigation from the top's, so frames keep to the same rule; the page
// embeds no foreign frames.
gboolean on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (uri == nullptr || !bridge::navigation_allowed(uri)) {
            CLOG_WARN("Main view navigation away from the app refused");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean on_context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return devtools_enabled() ? FALSE : TRUE;
}

WebKitWebView* on_automation_create_view_cb(WebKitAutomationSession*, gpointer self) {
    return self_of(self)->main_view();
}

void on_automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "valdorin");
    webkit_application_info_set_version(info, 2, 5, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view_cb), self);
}

gboolean on_signal_cb(gpointer data) {
    auto* pair = static_cast<std::pair<GtkApp*, int>*>(data);
    if (pair->first->config().terminate_signal)
        pair->first->config().terminate_signal(*pair->first, pair->second);
    return G_SOURCE_CONTINUE;
}

void on_activate_cb(GApplication*, gpointer self) {
    self_of(self)->on_activate();
}
void on_startup_cb(GApplication*, gpointer self) {
    self_of(self)->on_startup();
}

// The application object: GtkApplication with one step ahead of the toolkit's start. Its
// "startup" runs only in the running instance, and GTK's own start (display, settings,
// accessibility bus) takes tens of milliseconds, so work that needs no toolkit starts first.
struct CorvessaApplication {
    GtkApplication parent;
};
struct CorvessaApplicationClass {
    GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(CorvessaApplication, corvessa_application, GTK_TYPE_APPLICATION)

constexpr const char* kOwnerKey = "corvessa-app";

void corvessa_application_startup(GApplication* gapp) {
    if (auto* self = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(gapp), kOwnerKey)))
        self->on_running_instance();
    G_APPLICATION_CLASS(corvessa_application_parent_class)->startup(gapp);
}
void corvessa_application_class_init(CorvessaApplicationClass* klass) {
    G_APPLICATION_CLASS(klass)->startup = corvessa_application_startup;
}
void corvessa_application_init(CorvessaApplication*) {}

void on_emit_done(GObject* view, GAsyncResult* res, gpointer) {
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
    if (err) {
        CLOG_DEBUG("Event delivery failed: {}", err->message);
        g_error_free(err);
    }
    if (v) g_object_unref(v);
}

}  // namespace

GtkApp::GtkApp(AppConfig config, bool automation) : config_(std::move(config)), automation_(automation) {
    if (auto p = window_state_path(config_.identifier)) state_file_.emplace(*p);
    if (auto p = window_background_path(config_.identifier)) {
        background_file_.emplace(*p);
        if (auto stored = background_file_->load()) background_ = *stored;
    }
}

GtkApp::~GtkApp() {
    if (save_timer_) g_source_remove(save_timer_);
    if (background_css_) g_object_unref(background_css_);
    if (gapp_) g_object_unref(gapp_);
}

int GtkApp::run(const char* argv0) {
    auto make = [this](GApplicationFlags flags) {
        gapp_ = GTK_APPLICATION(g_object_new(corvessa_application_get_type(), "application-id",
                                             config_.identifier.c_str(), "flags", flags, nullptr));
        g_object_set_data(G_OBJECT(gapp_), kOwnerKey, this);
        // Connected before registering: registration as the primary instance emits "startup".
        g_signal_connect(gapp_, "startup", G_CALLBACK(on_startup_cb), this);
        g_signal_connect(gapp_, "activate", G_CALLBACK(on_activate_cb), this);
    };
    make(G_APPLICATION_DEFAULT_FLAGS);
    if (automation_) {
        // A driven instance runs on its own even when another instance owns the name.
        GError* err = nullptr;
        if (g_application_register(G_APPLICATION(gapp_), nullptr, &err) &&
            g_application_get_is_remote(G_APPLICATION(gapp_))) {
            g_object_unref(gapp_);
            make(G_APPLICATION_NON_UNIQUE);
        }
        g_clear_error(&err);
    }

    // The program takes no options: arguments of a launch are not handed to GApplication.
    char* args[] = {const_cast<char*>(argv0), nullptr};
    int status = g_application_run(G_APPLICATION(gapp_), 1, args);
    if (!started_) return status;  // a second launch handed over to the running instance

    save_positions();
    if (config_.exit_event) config_.exit_event(*this);
    return exit_code_;
}

void GtkApp::on_startup() {
    started_ = true;
    // A desktop session ends with SIGTERM: it takes the tray's quit road, clean-up included.
    static std::pair<GtkApp*, int> term{this, SIGTERM}, intr{this, SIGINT};
    g_unix_signal_add(SIGTERM, on_signal_cb, &term);
    g_unix_signal_add(SIGINT, on_signal_cb, &intr);
}

void GtkApp::on_running_instance() {
    if (config_.start) config_.start(*this);
}

void GtkApp::on_activate() {
    if (activated_) {
        if (config_.second_instance) config_.second_instance(*this);
        return;
    }
    activated_ = true;
    create_main_window();
    if (config_.setup) config_.setup(*this);
}

namespace {

// WebKit measures each of its processes' memory every 30 s by default, reading the whole of
// /proc/self/smaps: about 40 ms of CPU each time in the web process, the largest cost left while
// the window sits in the tray. The page is small and its size steady, so a measurement every
// few minutes still notices growth, and an idle window stays idle.
constexpr double kMemoryCheckSeconds = 300;

// The main view's context: WebKit's default one in every respect (its storage directories, and
// so the page's saved settings, included) but the memory check.
WebKitWebContext* main_context() {
    static WebKitWebContext* ctx = [] {
        WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
        // The network process takes the settings at its start, which comes after this.
        webkit_website_data_manager_set_memory_pressure_settings(memory);
        auto* made = WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
        webkit_memory_pressure_settings_free(memory);
        return made;
    }();
    return ctx;
}

}  // namespace

WebKitWebView* GtkApp::create_view() {
    WebKitWebContext* ctx = main_context();
    register_app_scheme(ctx, this);
    if (automation_) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started_cb), this);
    }
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, devtools_enabled());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Without a GPU, accelerated compositing runs through software GL: measured idle on the
    // sign-in view it cost 1.7 cores against 0.3 painted directly, and its compositor thread
    // crashed the web process in soak runs. The page is flat and its few animations are small,
    // so it is painted without compositing.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings,
                                     "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy_cb), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create_cb), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu_cb), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed_cb), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated_cb), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close_cb), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press_cb), this);
    return view;
}

void GtkApp::create_main_window() {
    GtkWidget* w = gtk_application_window_new(gapp_);
    window_ = GTK_WINDOW(w);
    gtk_window_set_title(window_, config_.title.c_str());
    gtk_window_set_default_size(window_, config_.width, config_.height);
    gtk_window_set_resizable(window_, TRUE);
    // The page draws its own title bar and window buttons.
    gtk_window_set_decorated(window_, FALSE);
    gtk_widget_set_name(w, std::string(kMainWindowLabel).c_str());
    restore_position();

    view_ = create_view();
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_));
    // Before anything is shown: the theme's colour, not the toolkit's light grey and the web
    // view's white, until the page paints.
    apply_background();

    g_signal_connect(w, "delete-event", G_CALLBACK(on_delete_cb), this);
    g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus_in_cb), this);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus_out_cb), this);
    g_signal_connect(w, "configure-event", G_CALLBACK(on_configure_cb), this);
    g_signal_connect(w, "notify::scale-factor", G_CALLBACK(on_scale_cb), this);

    load_entry();
    gtk_widget_show_all(w);
    gtk_window_present(window_);
}

void GtkApp::load_entry() {
    std::string uri = "app://localhost/" + config_.entry;
    webkit_web_view_load_uri(view_, uri.c_str());
}

// --- events -------------------------------------------------------------------------------

void GtkApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    run_on_main([this, e = std::string(event), p = bridge::to_json_text(payload)] { deliver(e, p); });
}

void GtkApp::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
    // Only the main window's own page receives events.
    if (label != kMainWindowLabel) return;
    emit(event, payload);
}

void GtkApp::deliver(const std::string& event, const std::string& payload) {
    if (!view_) return;
    if (!page_ready_) {
        if (pending_.size() >= kMaxPendingEvents) pending_.pop_front();
        pending_.emplace_back(event, payload);
        return;
    }
    call_emit(event, payload);
}

void GtkApp::call_emit(const std::string& event, const std::string& payload) {
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !bridge::is_app_uri(uri)) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "event", "s", event.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    GVariant* args = g_variant_dict_end(&dict);
    static constexpr char kBody[] = "return window.__corvessa_emit(event, payload);";
    webkit_web_view_call_async_javascript_function(view_, kBody, -1, args, nullptr, nullptr, nullptr,
                                                   on_emit_done, nullptr);
}

void GtkApp::page_ready() {
    page_ready_ = true;
    while (!pending_.empty()) {
        auto [e, p] = std::move(pending_.front());
        pending_.pop_front();
        call_emit(e, p);
    }
}

void GtkApp::on_load_changed(WebKitLoadEvent event) {
    const char* uri = webkit_web_view_get_uri(view_);
    bool ours = uri != nullptr && bridge::is_app_uri(uri);
    if (event == WEBKIT_LOAD_STARTED) page_ready_ = false;
    if (ours) return;
    // The main view never leaves the app's own pages.
    CLOG_WARN("Main view navigation away from the app refused");
    webkit_web_view_stop_loading(view_);
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) load_entry();
}

void GtkApp::on_web_process_terminated() {
    CLOG_WARN("Web process of the main view ended; reloading the page");
    page_ready_ = false;
    load_entry();
}

// --- windows ------------------------------------------------------------------------------

bool GtkApp::has_window(std::string_view label) const {
    return label == kMainWindowLabel && window_ != nullptr;
}

Status GtkApp::show_window(std::string_view label) {
    if (!has_window(label)) return AppError::internal("window not found");
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) restore_position();
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    return {};
}

Status GtkApp::hide_window(std::string_view label) {
    if (!has_window(label)) return AppError::internal("window not found");
    remember_position();
    save_positions();
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Status GtkApp::focus_window(std::string_view label) {
    if (!has_window(label)) return AppError::internal("window not found");
    gtk_window_present(window_);
    return {};
}

Result<bool> GtkApp::is_minimized(std::string_view label) {
    if (!has_window(label)) return AppError::internal("window not found");
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gw) return false;
    return (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void GtkApp::request_exit(int code) {
    exit_code_ = code;
    if (gapp_) g_application_quit(G_APPLICATION(gapp_));
}

void GtkApp::request_close(std::string_view label) {
    if (!has_window(label)) return;
    bool prevent = config_.window_event && config_.window_event(*this, label, WindowEvent::CloseRequested);
    if (!prevent) gtk_widget_destroy(GTK_WIDGET(window_));
}

bool GtkApp::on_delete() {
    return config_.window_event && config_.window_event(*this, kMainWindowLabel, WindowEvent::CloseRequested);
}

void GtkApp::on_focus(bool in) {
    if (config_.window_event) {
        config_.window_event(*this, kMainWindowLabel, in ? WindowEvent::FocusGained : WindowEvent::FocusLost);
    }
}

void GtkApp::on_scale_changed() {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["scaleFactor"] = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    emit("window-scale-changed", payload);
}

void GtkApp::record_press(const GdkEventButton* ev) {
    if (ev->type != GDK_BUTTON_PRESS) return;
    last_press_ = Press{ev->button, ev->x_root, ev->y_root, ev->time};
}

void GtkApp::start_dragging() {
    if (!window_) return;
    if (last_press_) {
        gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button),
                                   static_cast<gint>(last_press_->x_root),
                                   static_cast<gint>(last_press_->y_root), last_press_->time);
        return;
    }
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

// --- background colour --------------------------------------------------------------------

void GtkApp::apply_background() {
    GdkRGBA rgba;
    if (!window_ || !view_ || !gdk_rgba_parse(&rgba, background_.c_str())) return;
    webkit_web_view_set_background_color(view_, &rgba);
    if (!background_css_) {
        background_css_ = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(background_css_),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    const std::string css = "window { background-color: " + background_ + "; background-image: none; }";
    gtk_css_provider_load_from_data(background_css_, css.c_str(), -1, nullptr);
}

void GtkApp::set_background(const std::string& color) {
    if (!is_background_color(color) || color == background_) return;
    background_ = color;
    apply_background();
    if (background_file_ && !background_file_->save(color))
        CLOG_WARN("Cannot write {}", background_file_->path().string());
}

// --- window positions ---------------------------------------------------------------------

std::filesystem::path GtkApp::window_state_file() const {
    return state_file_ ? state_file_->path() : std::filesystem::path();
}

void GtkApp::remember_position() {
    if (!window_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    gint x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    positions_[std::string(kMainWindowLabel)] = WindowPosition{x, y};
}

void GtkApp::on_configure() {
    remember_position();
    if (save_timer_) return;
    // Moves come in bursts: write the file once the window has settled.
    save_timer_ = g_timeout_add(
        1000,
        [](gpointer self) -> gboolean {
            auto* app = self_of(self);
            app->save_timer_ = 0;
            app->save_positions();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkApp::save_positions() {
    if (!state_file_ || positions_.empty()) return;
    if (!state_file_->save(positions_)) CLOG_WARN("Cannot write {}", state_file_->path().string());
}

void GtkApp::restore_position() {
    if (!state_file_ || !window_) return;
    if (positions_.empty()) positions_ = state_file_->load();
    auto it = positions_.find(std::string(kMainWindowLabel));
    if (it == positions_.end()) return;
    // Only a position that lies on a connected monitor: a monitor may be gone since.
    GdkDisplay* display = gdk_display_get_default();
    int n = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i) {
        GdkRectangle geo;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geo);
        if (it->second.x >= geo.x && it->second.x < geo.x + geo.width && it->second.y >= geo.y &&
            it->second.y < geo.y + geo.height) {
            gtk_window_move(window_, it->second.x, it->second.y);
            return;
        }
    }
}

// --- entry --------------------------------------------------------------------------------

}  // namespace corvessa::platform::gtk

namespace corvessa::platform {

int run_application(AppConfig config, int argc, char** argv) {
    // The page is painted without compositing (see create_view), so WebKit's DMA-BUF renderer has
    // nothing to draw; left on, it still brings up EGL in this process while the first web
    // context is made, about 70 ms of every start without a GPU. Set before any thread exists
    // and before WebKit reads it; a value the user set stands.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    bool flag = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) flag = true;
    }
    // Automation only when WebKit's driver launched us: the flag alone does nothing, and the
    // inspector variable alone only opens WebKit's remote inspector.
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    bool automation = flag && inspector != nullptr && *inspector != '\0';
    register_resources();
    gtk::GtkApp app(std::move(config), automation);
    return app.run(argc > 0 ? argv[0] : "valdorin");
}

}  // namespace corvessa::platform
