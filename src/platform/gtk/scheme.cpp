// The app:// scheme: one entry point that always finishes the request. GET serves the
// embedded front end; POST /ipc/<name> carries the command bridge. Only the main window's own
// page gets an answer other than 403.
#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "platform/assets.h"
#include "platform/bridge_protocol.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/opener.h"
#include "platform/runtime.h"
#include "utils/logger.h"

namespace corvessa::platform::gtk {

namespace {

using Json = nlohmann::ordered_json;

// The common end of every request here. The caller keeps its own reference to `bytes`; the memory
// stream takes another, so the data lasts until WebKit has read it.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, GBytes* bytes) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // With headers of our own set, WebKit takes the content type from them too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_http(WebKitURISchemeRequest* request, const bridge::HttpAnswer& a) {
    // g_bytes_new copies the body, so the answer may be a temporary that dies before WebKit reads
    // the stream.
    GBytes* bytes = g_bytes_new(a.body.data(), a.body.size());
    finish(request, a.status, a.content_type, bytes);
    g_bytes_unref(bytes);
}

// Hands a call's answer back to its request, on the main thread, exactly once.
std::function<void(IpcAnswer)> responder(WebKitURISchemeRequest* request) {
    // A handler may answer long after the scheme callback has returned. This reference keeps the
    // request alive until then, and is dropped only once the answer has been delivered.
    g_object_ref(request);
    // Copies of the returned function share this flag. Whichever copy calls first, on whatever
    // thread, sees false from exchange() and answers; later calls return without touching the
    // request, which may be gone by then.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [request, answered](IpcAnswer answer) {
        if (answered->exchange(true)) return;
        auto done = [request, answer = std::move(answer)] {
            finish_http(request, bridge::encode_answer(answer.ok, answer.value));
            g_object_unref(request);
        };
        // On the main thread the request is finished before the responder returns; from other
        // threads it is only queued, so the caller must not assume the page has its answer yet.
        if (on_main_thread()) {
            done();
        } else {
            run_on_main(std::move(done));
        }
    };
}

std::string read_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!in) return body;
    char buf[16384];
    for (;;) {
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buf, static_cast<std::size_t>(n));
    }
    // The body stream is handed over with its reference, unlike the headers in header(), which
    // stay the request's own.
    g_object_unref(in);
    return body;
}

// A missing header and an empty one both come back as "", so callers cannot tell them apart.
std::string header(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
    const char* v = h ? soup_message_headers_get_one(h, name) : nullptr;
    return v ? v : "";
}

// --- window operations of the page (main thread) ---

IpcAnswer window_op(GtkApp& app, const std::string& op, const Json& payload) {
    GtkWindow* win = app.main_window();
    if (!win) return {false, Json("the main window does not exist")};
    const std::string name = "plugin:window|" + op;
    const auto decoded = bridge::decode_plugin_args({"window", op}, payload);
    if (decoded.error) return {false, Json(*decoded.error)};
    const bridge::PluginArgs& a = decoded.args;
    if (op == "minimize") {
        gtk_window_iconify(win);
    } else if (op == "close") {
        app.request_close(kMainWindowLabel);
    } else if (op == "start_dragging") {
        app.start_dragging();
    } else if (op == "inner_size") {
        int w = 0, h = 0;
        gtk_window_get_size(win, &w, &h);
        // GTK measures in logical pixels while the page is told device pixels: an 800 by 600
        // window at scale 2 is reported as 1600 by 1200.
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(win));
        Json out = Json::object();
        out["width"] = w * scale;
        out["height"] = h * scale;
        return {true, out};
    } else if (op == "set_size") {
        // Sizes go to GTK in its logical pixels, with no scale applied here, and are rounded to
        // the nearest integer: 800.4 becomes 800 and 800.5 becomes 801.
        gtk_window_resize(win, static_cast<int>(std::lround(a.width)),
                          static_cast<int>(std::lround(a.height)));
    } else if (op == "scale_factor") {
        return {true, Json(gtk_widget_get_scale_factor(GTK_WIDGET(win)))};
    } else if (op == "current_monitor") {
        // The GdkWindow exists only once the widget is realized. Before that, or when no monitor
        // is found, the page gets a successful null rather than an error.
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
        GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw) : nullptr;
        if (!m) return {true, Json(nullptr)};
        GdkRectangle geo;
        gdk_monitor_get_geometry(m, &geo);
        int scale = gdk_monitor_get_scale_factor(m);
        Json out = Json::object();
        out["width"] = geo.width * scale;
        out["height"] = geo.height * scale;
        out["scaleFactor"] = scale;
        return {true, out};
    } else if (op == "set_zoom") {
        webkit_web_view_set_zoom_level(app.main_view(), a.factor);
    } else if (op == "show") {
        (void)app.show_window(kMainWindowLabel);
    } else if (op == "hide") {
        (void)app.hide_window(kMainWindowLabel);
    } else if (op == "set_focus") {
        (void)app.focus_window(kMainWindowLabel);
    } else if (op == "set_background_color") {
        app.set_background(a.color);
    } else if (op == "is_visible") {
        return {true, Json(gtk_widget_get_visible(GTK_WIDGET(win)) != FALSE)};
    } else {
        return {false, Json(fmt::format("command {} not found", name))};
    }
    return {true, Json(nullptr)};
}

// Returns false when nobody took the call, in which case dispatch() answers "not found". The
// built-in names are tested first, so an entry for "window" or "opener" in config().plugins is
// never reached, while "event" commands other than "ready" still fall through to that table.
bool route_plugin(GtkApp& app, const bridge::PluginCall& pc, IpcCall& call) {
    if (pc.plugin == "window") {
        call.respond(window_op(app, pc.command, call.payload));
        return true;
    }
    if (pc.plugin == "event" && pc.command == "ready") {
        // dispatch() runs on the main thread, so this answer is delivered at once, before
        // page_ready() starts its own work.
        call.respond({true, Json(nullptr)});
        app.page_ready();
        return true;
    }
    if (pc.plugin == "opener") return opener::handle(pc.command, call);
    auto it = app.config().plugins.find(pc.plugin);
    // A plugin registered with an empty function counts as absent; calling it would throw.
    if (it == app.config().plugins.end() || !it->second) return false;
    return it->second(app, call);
}

// Must run on the main thread, because window operations touch GTK directly. The responder made
// here takes its own reference, so the caller may drop its reference to the request as soon as
// this returns.
void dispatch(GtkApp& app, WebKitURISchemeRequest* request, const std::string& name,
              bridge::Payload payload) {
    IpcCall call{name, std::move(payload.json), payload.raw_bytes, responder(request)};
    bool handled = false;
    if (auto pc = bridge::split_plugin(name)) {
        handled = route_plugin(app, *pc, call);
    } else if (app.config().command_handler) {
        handled = app.config().command_handler(app, call);
    }
    // A handler that returns false must leave call.respond in place, since it is called here. If
    // the handler had already answered, the once-only flag in responder() drops this second
    // answer.
    if (!handled) call.respond({false, Json(fmt::format("command {} not found", name))});
}

// Bodies up to this size are parsed on the main thread: a few microseconds at most.
constexpr std::size_t kInlineBodyBytes = 4096;

void dispatch_decoded(GtkApp& app, WebKitURISchemeRequest* request, const std::string& name,
                      bridge::Payload payload) {
    // A body that nests too deep is answered directly, without creating an IpcCall, so no handler
    // sees it.
    if (payload.too_deep) {
        CLOG_WARN("Refused a bridge call of {}: its body nests too deep", name);
        finish_http(request, bridge::too_deep_answer(name));
    } else {
        dispatch(app, request, name, std::move(payload));
    }
}

// The checks run from cheap to costly: method, then caller, then body. A refused caller's body is
// neither read nor parsed.
void handle_ipc(GtkApp& app, WebKitURISchemeRequest* request, const std::string& name) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::string_view(method) != "POST") {
        finish_http(request, bridge::method_not_allowed());
        return;
    }
    // The view may have no URI yet; the check then gets an empty page address instead of a null
    // pointer.
    const char* page = webkit_web_view_get_uri(app.main_view());
    const std::string origin = header(request, "Origin");
    const std::string referer = header(request, "Referer");
    if (!bridge::caller_allowed(origin, referer, page ? page : "")) {
        CLOG_WARN("Refused a bridge call of {} (origin \"{}\", referer \"{}\")", name, origin, referer);
        finish_http(request, bridge::forbidden());
        return;
    }
    // A large body (or a hostile one) is parsed on the pool, never on the main thread, and the call
    // is dispatched back here (where window operations and the handler expect it) afterwards. The
    // usual small body is parsed here at once: two thread hops would cost more than the parse.
    std::string body = read_body(request);
    std::string type = header(request, "Content-Type");
    // The limit is inclusive: 4096 bytes are parsed here, 4097 go to the pool. A large call can
    // therefore be dispatched after a small one that arrived later, so handlers must not rely on
    // arrival order.
    if (body.size() <= kInlineBodyBytes) {
        dispatch_decoded(app, request, name, bridge::decode_body(body, type));
        return;
    }
    // Holds the request across both thread hops. It is released on the main thread after
    // dispatch_decoded(), by which time the responder has its own reference. `app` is captured by
    // reference, so it has to outlive the queued work.
    g_object_ref(request);
    runtime::spawn([&app, request, name, body = std::move(body), type = std::move(type)] {
        // The shared pointer lets the copyable std::function carry the payload without copying the
        // parsed JSON, and lets the inner lambda, whose captures are const, still move it out.
        auto payload = std::make_shared<bridge::Payload>(bridge::decode_body(body, type));
        run_on_main([&app, request, name, payload] {
            dispatch_decoded(app, request, name, std::move(*payload));
            g_object_unref(request);
        });
    });
}

void serve_asset(WebKitURISchemeRequest* request, const std::string& path, const std::string& entry) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // HEAD takes the same path as GET. A null method is let through here, whereas handle_ipc()
    // refuses it.
    if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
        finish_http(request, bridge::method_not_allowed());
        return;
    }
    auto res = assets::resource_path(path, entry);
    GBytes* bytes =
        res ? g_resources_lookup_data(res->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr) : nullptr;
    if (!bytes) {
        finish_http(request, {404, "text/plain; charset=utf-8", "not found"});
        return;
    }
    // "/" has no file extension to derive a type from, so the entry page's name is used; other
    // paths use their own.
    finish(request, 200, assets::mime_type(path == "/" ? entry : path), bytes);
    g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    // The null test matters when there is no main view: a request without a view would then
    // compare equal to it and be let in.
    if (webkit_uri_scheme_request_get_web_view(request) != app->main_view() || app->main_view() == nullptr) {
        finish_http(request, bridge::forbidden());
        return;
    }
    // The path is kept percent-encoded so that routing sees the separators as they were sent; an
    // escaped slash does not become a new path segment before the command name is taken out.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr);
    if (!uri || g_strcmp0(g_uri_get_host(uri), std::string(bridge::kHost).c_str()) != 0) {
        if (uri) g_uri_unref(uri);
        finish_http(request, {404, "text/plain; charset=utf-8", "not found"});
        return;
    }
    const char* raw_path = g_uri_get_path(uri);
    const std::string_view path_view = raw_path != nullptr ? std::string_view(raw_path) : std::string_view();
    // raw_path points into `uri`, so it is copied before the unref below.
    std::string encoded_path(path_view.begin(), path_view.end());
    g_uri_unref(uri);
    if (encoded_path.empty()) encoded_path.push_back('/');

    if (auto name = bridge::command_from_path(encoded_path)) {
        handle_ipc(*app, request, *name);
        return;
    }
    // Checked after command_from_path() so that a malformed bridge address gets the bridge's own
    // answer instead of being looked up as an asset.
    if (encoded_path.rfind(bridge::kIpcPrefix, 0) == 0) {  // "/ipc/" without a usable name
        finish_http(request, bridge::not_found(""));
        return;
    }
    // Only asset paths are decoded, and only once: "/a%20b" becomes "/a b". Malformed escapes and
    // an escaped NUL give null, which ends as a 404.
    char* decoded = g_uri_unescape_string(encoded_path.c_str(), nullptr);
    if (!decoded) {
        finish_http(request, {404, "text/plain; charset=utf-8", "not found"});
        return;
    }
    std::string path = decoded;
    g_free(decoded);
    serve_asset(request, path, app->config().entry);
}

}  // namespace

// Answers 403 whatever the address, and needs no GtkApp, so it can serve where no app pointer is
// available.
void refuse_scheme_request(WebKitURISchemeRequest* request) {
    finish_http(request, bridge::forbidden());
}

void register_app_scheme(WebKitWebContext* context, GtkApp* app) {
    // Only the first call has an effect. A later one returns at once even with another context or
    // app, so the first pair stays in force for the life of the process.
    static bool done = false;
    if (done) return;
    done = true;
    // WebKit keeps `app` as a plain pointer with no destroy callback, so the app must outlive any
    // request this context can still deliver. The literal "app" in the calls below has to stay
    // equal to kScheme, or the security settings would apply to a different scheme than the
    // handler.
    webkit_web_context_register_uri_scheme(context, std::string(bridge::kScheme).c_str(), on_scheme_request,
                                           app, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
    // Secure: clipboard and other secure-context APIs work. CORS-enabled: fetch() reaches it.
    // Display-isolated: pages of other schemes cannot frame or open app:// pages.
    webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
    webkit_security_manager_register_uri_scheme_as_display_isolated(sm, "app");
}

}  // namespace corvessa::platform::gtk
