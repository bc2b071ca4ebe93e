/*
 * Carries out the page's opener commands and answers through the call's responder, which is moved
 * from function to function so that one place holds it at a time. handle() decodes the arguments
 * and checks the link's scheme or the path's existence before anything is launched. Links and
 * opened paths end in launch_uri(), which answers before it returns. reveal() asks the file
 * manager over D-Bus and is answered later by shown(), or falls back to opening the containing
 * folder.
 */
#include "platform/gtk/opener.h"

#include <gio/gio.h>

#include <filesystem>

#include <fmt/format.h>

#include "platform/bridge_protocol.h"
#include "utils/desktop_open.h"
#include "utils/error.h"
#include "utils/logger.h"

namespace corvessa::platform::gtk::opener {

namespace {

using Json = nlohmann::ordered_json;

struct Pending {
    std::function<void(IpcAnswer)> respond;
    std::string target;  // for the fallback of reveal
};

// Every URL and folder goes through the program's one desktop opener.
void launch_uri(const std::string& uri, std::function<void(IpcAnswer)> respond) {
    if (const int err = utils::desktop_open::open_with_desktop(uri); err != 0) {
        respond(
            {false, Json(fmt::format("cannot open: {}", utils::error::AppError::from_errno(err).text()))});
        return;
    }
    respond({true, Json(nullptr)});
}

// GLib builds file URIs from absolute paths only, so a relative path such as "notes.txt" gives
// nullopt, and each caller has to turn that into an answer.
std::optional<std::string> file_uri(const std::string& path) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return std::nullopt;
    std::string out = uri;
    g_free(uri);
    return out;
}

// The file manager's own "show this item" (freedesktop FileManager1); without one, the
// containing folder opens.
void shown(GObject* source, GAsyncResult* res, gpointer data) {
    // Takes back the Pending that reveal() released into the call, so it is freed on every return
    // path below.
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* err = nullptr;
    GVariant* ret = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (ret) {
        g_variant_unref(ret);
        p->respond({true, Json(nullptr)});
        return;
    }
    g_clear_error(&err);
    auto dir = file_uri(std::filesystem::path(p->target).parent_path().string());
    if (!dir) {
        p->respond({false, Json("cannot open the folder")});
        return;
    }
    launch_uri(*dir, std::move(p->respond));
}

void reveal(const std::string& path, std::function<void(IpcAnswer)> respond) {
    auto uri = file_uri(path);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // With no URI or no session bus there is nobody to ask, so the folder is opened directly, as
    // shown() does after a failed call.
    if (!uri || !bus) {
        if (bus) g_object_unref(bus);
        auto dir = file_uri(std::filesystem::path(path).parent_path().string());
        if (!dir) {
            respond({false, Json("cannot open the folder")});
            return;
        }
        launch_uri(*dir, std::move(respond));
        return;
    }
    const char* items[] = {uri->c_str(), nullptr};
    // The reply arrives after reveal() has returned, so the responder and a copy of the path move
    // to the heap; shown() deletes them.
    auto* p = new Pending{std::move(respond), path};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, shown, p);
    g_object_unref(bus);
}

}  // namespace

bool url_allowed(const std::string& url) {
    char* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme) return false;
    std::string s = scheme;
    g_free(scheme);
    // Schemes are case-insensitive: "HTTPS" is folded to "https" before the comparison, while
    // "file" is refused.
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

bool handle(const std::string& command, IpcCall& call) {
    const auto decoded = bridge::decode_plugin_args({"opener", command}, call.payload);
    // False leaves call.respond untouched, so that the caller can still send its own "not found"
    // answer.
    if (!decoded.known) return false;
    if (decoded.error) {
        call.respond({false, Json(*decoded.error)});
        return true;
    }
    const bridge::PluginArgs& a = decoded.args;
    if (command == "open_url") {
        if (!url_allowed(a.url)) {
            call.respond({false, Json("only http, https, mailto and tel links can be opened")});
        } else {
            launch_uri(a.url, std::move(call.respond));
        }
        return true;
    }
    // open_path and reveal_item_in_dir
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined is reported as
    // missing too.
    if (!std::filesystem::exists(a.path, ec)) {
        call.respond({false, Json(fmt::format("no such file: {}", a.path))});
    } else if (command == "open_path") {
        auto uri = file_uri(a.path);
        if (!uri) {
            call.respond({false, Json("invalid path")});
        } else {
            launch_uri(*uri, std::move(call.respond));
        }
    } else {
        reveal(a.path, std::move(call.respond));
    }
    return true;
}

}  // namespace corvessa::platform::gtk::opener
