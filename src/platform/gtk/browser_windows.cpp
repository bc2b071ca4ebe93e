/*
 * Runs top-level WebKit windows for outside pages on behalf of other threads. An operation on a
 * window is posted to the GTK main thread by await_main, which blocks the caller until an answer
 * arrives or a limit passes. The label map and the shared web context belong to the main thread
 * and have no lock, while the closed listener has a mutex because it may be set from elsewhere.
 * However a window ends, its "destroy" signal removes the map entry and then calls the listener.
 * Scripts and data clearing answer later, from WebKit callbacks that carry the waiting caller's
 * answer function.
 */
#include "platform/gtk/browser_windows.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "platform/gtk/main_thread.h"
#include "utils/json.h"
#include "utils/logger.h"

namespace corvessa::platform::gtk {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// How long a command waits for the main thread: window operations are quick; a page's script
// may run a while, and the store's clearing goes through WebKit's network process.
constexpr auto kWindowLimit = 10s;
constexpr auto kScriptLimit = 15s;
constexpr auto kClearLimit = 15s;

// Runs `start` on the main thread, which calls `done` once (at once or from a callback), and
// waits for that answer within `limit`.
template <class T>
Result<T> await_main(std::function<void(std::function<void(Result<T>)>)> start, std::chrono::seconds limit,
                     std::string_view what) {
    // Blocking here would stop the very thread that has to run start, so the answer could not
    // arrive; the call fails at once instead.
    if (on_main_thread()) return AppError::internal(fmt::format("{} cannot wait on the main thread", what));
    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<Result<T>> value;
    };
    // Shared by the waiting caller and the posted work: after a timeout the caller leaves, and a
    // late answer still writes into live memory.
    auto slot = std::make_shared<Slot>();
    run_on_main([slot, start = std::move(start)] {
        start([slot](Result<T> r) {
            std::lock_guard lock(slot->mu);
            // Only the first answer counts; a second call of done changes nothing.
            if (slot->value) return;
            slot->value.emplace(std::move(r));
            slot->cv.notify_all();
        });
    });
    std::unique_lock lock(slot->mu);
    // The predicate is checked under the lock before sleeping, so an answer that came before the
    // wait began is not missed. A timeout does not cancel the work: a window reported as timed out
    // may still be built later.
    if (!slot->cv.wait_for(lock, limit, [&] { return slot->value.has_value(); }))
        return AppError::internal(fmt::format("{} timed out", what));
    return std::move(*slot->value);
}

// Data of one signal connection. Each connection owns its own copy, freed with its closure, while
// host is a bare pointer, so the host has to outlive its windows.
struct LabelRef {
    GtkBrowserHost* host;
    std::string label;
};

// Has the signature GLib wants for a closure's destroy notice; it runs when the connection goes
// away, which happens at the latest with the widget.
void free_label_ref(gpointer data, GClosure*) {
    delete static_cast<LabelRef*>(data);
}

void on_destroy_cb(GtkWidget*, gpointer data) {
    auto* ref = static_cast<LabelRef*>(data);
    ref->host->on_window_destroyed(ref->label);
}

// The web view is not destroyed inside its own signal: the window goes from the main loop.
void close_later(const LabelRef* ref) {
    // Copies host and label, because ref may be freed before the posted work runs. close_window()
    // then takes its main-thread path. If the window is already gone by then, the error is dropped
    // on purpose.
    run_on_main([host = ref->host, label = ref->label] { (void)host->close_window(label); });
}

void on_close_cb(WebKitWebView*, gpointer data) {
    close_later(static_cast<LabelRef*>(data));
}

void on_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* ref = static_cast<LabelRef*>(data);
    // A page whose process died shows nothing and answers no script: the window goes with it.
    CLOG_WARN("Web process of browser window {} ended; closing the window", ref->label);
    close_later(ref);
}

// A link or script that asks for a new window opens its page in the same window.
GtkWidget* on_create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr && *uri != '\0') webkit_web_view_load_uri(view, uri);
    // Null tells WebKit that no new view was made.
    return nullptr;
}

// The app's own scheme is never a destination for a browser window.
gboolean on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer) {
    // FALSE leaves the decision to WebKit's default handling; TRUE below means it has been made
    // here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr && g_ascii_strncasecmp(uri, "app:", 4) == 0) {
        CLOG_WARN("Browser window navigation to the app's scheme refused");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void on_app_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
    CLOG_WARN("Refused an app:// request from a browser window");
    refuse_scheme_request(request);
}

WebKitWebsiteDataTypes website_data_types(std::uint32_t kinds) {
    // Tested by equality first, because the single bits below cover just the five named kinds, and
    // a visited site can leave other data too.
    if (kinds == kBrowserEverything) return WEBKIT_WEBSITE_DATA_ALL;
    unsigned t = 0;
    if (kinds & kBrowserCookies) t |= WEBKIT_WEBSITE_DATA_COOKIES;
    if (kinds & kBrowserLocalStorage) t |= WEBKIT_WEBSITE_DATA_LOCAL_STORAGE;
    if (kinds & kBrowserSessionStorage) t |= WEBKIT_WEBSITE_DATA_SESSION_STORAGE;
    // One kind here stands for four WebKit caches: kinds 9 (cookies 1 + cache 8) sets the cookie
    // flag and these four.
    if (kinds & kBrowserCache) {
        t |= WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
             WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE | WEBKIT_WEBSITE_DATA_DOM_CACHE;
    }
    if (kinds & kBrowserIndexedDb) t |= WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES;
    return static_cast<WebKitWebsiteDataTypes>(t);
}

// Makes a size GTK can take: NaN, 0 and 0.4 become 1, 360.5 rounds to 361, and 250000 is cut to
// 100000. The bounds also keep lround and the cast to int within range.
int pixels(double logical) {
    if (!std::isfinite(logical) || logical < 1) return 1;
    if (logical > 100000) return 100000;
    return static_cast<int>(std::lround(logical));
}

// Usable as it is where a Status is expected; operations that return a value pass on its error()
// instead.
Status not_found() {
    return AppError::internal("no browser window has this label");
}

}  // namespace

GtkBrowserHost::~GtkBrowserHost() {
    // The windows' signal handlers point here: they go first, and nobody hears of it.
    {
        std::lock_guard lock(listener_mu_);
        listener_ = nullptr;
    }
    // Loops over a copy: each destroy runs on_window_destroyed(), which erases from windows_ and
    // would invalidate the iterator of a loop over the map itself.
    const auto windows = windows_;
    for (const auto& [label, w] : windows) gtk_widget_destroy(GTK_WIDGET(w.window));
    // Released last, after the views that use it have been destroyed.
    if (context_) g_object_unref(context_);
}

// Made on first use and then shared by every browser window. Until then context_ is null, which
// clear_data() relies on.
WebKitWebContext* GtkBrowserHost::context() {
    if (context_) return context_;
    // Its own store, in memory only: visited sites never see the main window's storage, and
    // nothing they leave behind outlives the process.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    context_ = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager, so this one is given back.
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context_, "app", on_app_scheme_cb, nullptr, nullptr);
    // Keeps pages of other schemes from displaying app: content, in addition to the handler above
    // that refuses such requests.
    webkit_security_manager_register_uri_scheme_as_display_isolated(
        webkit_web_context_get_security_manager(context_), "app");
    return context_;
}

// The pointer is borrowed from the map; use it within the same main-thread step, as the window may
// be gone by the next one.
WebKitWebView* GtkBrowserHost::view_of(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.view;
}

Status GtkBrowserHost::build(const BrowserWindowOptions& options) {
    // A second window under the same label would overwrite the map entry of the first, which could
    // then no longer be reached or closed by label.
    if (windows_.count(options.label))
        return AppError::internal(fmt::format("the label {} is taken", options.label));
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.devtools ? TRUE : FALSE);
    // Scripts cannot open windows on their own; a request the user causes still reaches
    // on_create_cb.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Painted like the main view, without compositing (software GL costs cores without a GPU).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (options.user_agent) webkit_settings_set_user_agent(settings, options.user_agent->c_str());
    // The context is passed at construction because WebKit does not let a view change it
    // afterwards.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(), "settings", settings, nullptr));
    // The view keeps its own reference to the settings.
    g_object_unref(settings);
    if (view == nullptr) return AppError::internal("the web view could not be made");

    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(w);
    gtk_window_set_title(window, options.title.c_str());
    gtk_widget_set_name(w, options.label.c_str());
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_default_size(window, pixels(options.width), pixels(options.height));
    GdkGeometry hints{};
    hints.min_width = pixels(options.min_width);
    hints.min_height = pixels(options.min_height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // The container takes over the new view's floating reference, so destroying the window takes
    // the view with it.
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));

    // Capturing options by reference is fine as the lambda is used only within this call; what
    // outlives it is the label copy in LabelRef.
    auto connect = [this, &options](gpointer instance, const char* signal, GCallback cb) {
        g_signal_connect_data(instance, signal, cb, new LabelRef{this, options.label}, free_label_ref,
                              static_cast<GConnectFlags>(0));
    };
    connect(w, "destroy", G_CALLBACK(on_destroy_cb));
    connect(view, "close", G_CALLBACK(on_close_cb));
    connect(view, "web-process-terminated", G_CALLBACK(on_terminated_cb));
    g_signal_connect(view, "create", G_CALLBACK(on_create_cb), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy_cb), nullptr);

    // Entered before loading and showing, so that a signal from either finds the window in the
    // map.
    windows_[options.label] = Window{window, view};
    webkit_web_view_load_uri(view, options.url.c_str());
    gtk_widget_show_all(w);
    gtk_window_present(window);
    return {};
}

Status GtkBrowserHost::create_window(const BrowserWindowOptions& options) {
    // The options are captured by value, since after a timeout this work can run when the caller's
    // object no longer exists.
    return await_main<void>([this, options](auto done) { done(build(options)); }, kWindowLimit,
                            "building the window");
}

bool GtkBrowserHost::has_window(std::string_view label) {
    auto r = await_main<bool>([this, l = std::string(label)](auto done) { done(windows_.count(l) > 0); },
                              kWindowLimit, "finding the window");
    // False also stands for a failed wait, for example a timeout or a call on the main thread, so
    // it does not prove that the label is free; build() checks again.
    return r.ok() && *r;
}

Result<bool> GtkBrowserHost::is_visible(std::string_view label) {
    return await_main<bool>(
        [this, l = std::string(label)](auto done) {
            auto it = windows_.find(l);
            if (it == windows_.end()) return done(not_found().error());
            done(gtk_widget_is_visible(GTK_WIDGET(it->second.window)) != FALSE);
        },
        kWindowLimit, "asking for the window's visibility");
}

Status GtkBrowserHost::focus_window(std::string_view label) {
    return await_main<void>(
        [this, l = std::string(label)](auto done) {
            auto it = windows_.find(l);
            if (it == windows_.end()) return done(not_found());
            gtk_window_present(it->second.window);
            done({});
        },
        kWindowLimit, "focusing the window");
}

Status GtkBrowserHost::close_window(std::string_view label) {
    auto close = [this, l = std::string(label)](auto done) {
        auto it = windows_.find(l);
        if (it == windows_.end()) return done(not_found());
        // Destroying runs the "destroy" handler, which forgets the window and tells the listener.
        gtk_widget_destroy(GTK_WIDGET(it->second.window));
        // The iterator is dead by now, as the handler erased its entry. The listener has also
        // already run, so it hears of the closing before the caller gets this answer.
        done({});
    };
    // close_later() arrives here on the main thread, where await_main would refuse. The lambda
    // calls done before it returns, so out is set by the time it is handed back.
    if (on_main_thread()) {
        Status out;
        close([&out](Status s) { out = std::move(s); });
        return out;
    }
    return await_main<void>(std::move(close), kWindowLimit, "closing the window");
}

Status GtkBrowserHost::run_script(std::string_view label, const std::string& script) {
    return await_main<void>(
        [this, l = std::string(label), script](auto done) {
            WebKitWebView* view = view_of(l);
            if (!view) return done(not_found());
            // No callback is given, so an exception in the script is not reported; success means
            // only that the script was handed over.
            webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
            done({});
        },
        kWindowLimit, "handing the script over");
}

namespace {

using JsonDone = std::function<void(Result<Json>)>;

void on_evaluated(GObject* object, GAsyncResult* res, gpointer data) {
    // Takes back ownership of the function allocated in evaluate_script(), so each return below
    // frees it after answering.
    std::unique_ptr<JsonDone> done(static_cast<JsonDone*>(data));
    GError* err = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), res, &err);
    if (err) {
        std::string message = err->message ? err->message : "the script failed";
        g_error_free(err);
        (*done)(AppError::internal(std::move(message)));
        return;
    }
    // The value travels as JSON text made by the page's engine and read by our own parser: data,
    // never script.
    char* text = value ? jsc_value_to_json(value, 0) : nullptr;
    if (value) g_object_unref(value);
    // No text means undefined or a value without a JSON form; this answers null as a success, not
    // an error.
    if (text == nullptr) {
        (*done)(Json(nullptr));
        return;
    }
    auto tree = utils::json::parse_tree(text);
    g_free(text);
    if (!tree.ok()) {
        (*done)(AppError::internal("the script's result is not JSON data"));
        return;
    }
    (*done)(utils::json::to_ordered_json(*tree));
}

}  // namespace

Result<Json> GtkBrowserHost::evaluate_script(std::string_view label, const std::string& script) {
    return await_main<Json>(
        [this, l = std::string(label), script](JsonDone done) {
            WebKitWebView* view = view_of(l);
            if (!view) return done(not_found().error());
            // The answer comes after this step has returned, so done moves to the heap, and its
            // pointer travels as the callback's data until on_evaluated() frees it.
            webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, on_evaluated,
                                                new JsonDone(std::move(done)));
        },
        kScriptLimit, "running the script");
}

Result<std::string> GtkBrowserHost::current_url(std::string_view label) {
    return await_main<std::string>(
        [this, l = std::string(label)](auto done) {
            WebKitWebView* view = view_of(l);
            if (!view) return done(not_found().error());
            const char* uri = webkit_web_view_get_uri(view);
            if (uri == nullptr || *uri == '\0')
                return done(AppError::internal("the page has no address yet"));
            // Copied into a string because WebKit owns the text and may replace it at the next
            // navigation.
            done(std::string(uri));
        },
        kWindowLimit, "reading the address");
}

namespace {

using StatusDone = std::function<void(Status)>;

void on_cleared(GObject* object, GAsyncResult* res, gpointer data) {
    // Owns the function allocated in clear_data() and frees it on both ways out.
    std::unique_ptr<StatusDone> done(static_cast<StatusDone*>(data));
    GError* err = nullptr;
    const gboolean ok =
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(object), res, &err);
    // Success needs both a true result and no error; a false result without an error gets a
    // message of its own.
    if (!ok || err) {
        std::string message = err && err->message ? err->message : "the store did not confirm the clearing";
        if (err) g_error_free(err);
        (*done)(AppError::internal(std::move(message)));
        return;
    }
    (*done)(Status{});
}

}  // namespace

Status GtkBrowserHost::clear_data(std::uint32_t kinds) {
    return await_main<void>(
        [this, kinds](StatusDone done) {
            // No browser window was ever made: the store does not exist, so nothing is stored.
            if (context_ == nullptr) return done({});
            WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context_);
            // The time span 0 clears data of any age. The heap copy of done is freed by
            // on_cleared().
            webkit_website_data_manager_clear(data, website_data_types(kinds), 0, nullptr, on_cleared,
                                              new StatusDone(std::move(done)));
        },
        kClearLimit, "clearing the browser's data");
}

void GtkBrowserHost::set_closed_listener(std::function<void(const std::string& label)> listener) {
    std::lock_guard lock(listener_mu_);
    listener_ = std::move(listener);
}

void GtkBrowserHost::on_window_destroyed(const std::string& label) {
    // Erasing comes first, so the label is free when the listener runs; an unknown label ends here
    // without a notice.
    if (windows_.erase(label) == 0) return;
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(listener_mu_);
        // Copied out so that the call below runs without the lock: a listener may then call
        // set_closed_listener() without deadlock.
        listener = listener_;
    }
    // Runs on the main thread, so operations that wait through await_main fail at once when called
    // from inside the listener.
    if (listener) listener(label);
}

}  // namespace corvessa::platform::gtk
