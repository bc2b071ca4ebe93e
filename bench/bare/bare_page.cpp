// The yardstick of the bridge benchmarks: a bare GTK window with a WebKitGTK view whose app://
// scheme handler answers every request at once (a tiny page, and "2.5.1" for any POST). It
// can be driven by WebKitWebDriver (--automation) exactly like the real app.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

WebKitWebView* g_view = nullptr;

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><div id=\"root\">bare page</div></body></html>";

// The stream gets its own heap copy, released with g_free, so body need not outlive the call.
// Lengths come from strlen, so body must be null-terminated text without embedded nulls.
void answer(WebKitURISchemeRequest* request, const char* body, const char* type) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(g_strdup(body), static_cast<gssize>(std::strlen(body)), g_free);
    WebKitURISchemeResponse* resp =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
    webkit_uri_scheme_response_set_status(resp, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(resp, type);
    webkit_uri_scheme_request_finish_with_response(request, resp);
    // The request keeps its own reference to the response, and the response one to the stream, so
    // dropping the local references here leaks nothing and cuts nothing short.
    g_object_unref(resp);
    g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A null method falls through to the HTML page, as a GET does.
    if (method && std::strcmp(method, "POST") == 0) {
        // The inner quotes are part of the body: the page receives a valid JSON string of 7 bytes,
        // not a bare 2.5.1.
        answer(request, "\"2.5.1\"", "application/json");
    } else {
        answer(request, kPage, "text/html");
    }
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) {
    return g_view;
}

void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
    // The flag alone is not enough: without WEBKIT_INSPECTOR_SERVER in the environment the program
    // runs as an ordinary window.
    automation = automation && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    gtk_init(nullptr, nullptr);

    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(ctx, "app", on_request, nullptr, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
    if (automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation), nullptr);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    // is-controlled-by-automation can be set only at construction, hence g_object_new with
    // properties instead of a plain constructor call.
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                          "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The swapped connection passes window as the first argument, so a close from the page
    // destroys the window, whose destroy signal then ends gtk_main.
    g_signal_connect_swapped(g_view, "close", G_CALLBACK(gtk_widget_destroy), window);
    webkit_web_view_load_uri(g_view, "app://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
