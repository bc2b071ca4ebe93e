// The wire form of the command bridge, free of GTK so that it can be tested on its own:
//   POST app://localhost/ipc/<encodeURIComponent(command)>, body = JSON arguments.
//   200 + JSON result | 400 + plain-text rejection string (or JSON for other values)
//   403 for callers other than the main window's own page, 404/405 for the rest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvessa::platform::bridge {

inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "app://localhost";
inline constexpr std::string_view kIpcPrefix = "/ipc/";

struct HttpAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
};

// The command name of an "/ipc/<name>" path (percent-decoded), or nullopt for other paths.
std::optional<std::string> command_from_path(std::string_view encoded_path);

// The arguments of a call: a JSON text becomes the payload; an empty body is no arguments ({});
// anything that is not JSON (or declared as octet-stream) is a raw byte body. A body whose
// arrays and objects nest deeper than kMaxBodyDepth is not parsed at all: no argument of any
// command comes near that, and walking such a tree (copying, writing) recurses once per level.
inline constexpr std::size_t kMaxBodyDepth = 256;
struct Payload {
    nlohmann::ordered_json json;
    bool raw_bytes = false;
    bool too_deep = false;  // refused unparsed; the call answers too_deep_answer()
};
Payload decode_body(std::string_view body, std::string_view content_type);
// The deepest nesting of arrays and objects in a JSON text, counted without parsing it (brackets
// inside strings do not count); stops counting once past `limit`.
std::size_t json_depth(std::string_view text, std::size_t limit);

// The HTTP form of an answer.
HttpAnswer encode_answer(bool ok, const nlohmann::ordered_json& value);
HttpAnswer not_found(std::string_view command);
HttpAnswer too_deep_answer(std::string_view command);
HttpAnswer forbidden();
HttpAnswer method_not_allowed();

// Plugin calls: "plugin:<plugin>|<command>" -> {plugin, command}.
struct PluginCall {
    std::string plugin;
    std::string command;
};
std::optional<PluginCall> split_plugin(std::string_view name);

// The platform's own plugin commands: the page's window operations ("window"), "event|ready"
// and the opener ("opener"). Their arguments are decoded here, free of GTK, and the backend acts
// on the decoded values, so the names and argument rules can be checked without a window.
struct PluginArgs {
    double width = 0;   // window|set_size, 1..65535
    double height = 0;  // window|set_size, 1..65535
    double factor = 0;  // window|set_zoom, above 0 and up to 10
    std::string url;    // opener|open_url
    std::string path;   // opener|open_path, opener|reveal_item_in_dir: an absolute path
    std::string color;  // window|set_background_color: "#rrggbb"
};
struct PluginDecode {
    bool known = false;                // one of builtin_plugin_commands()
    std::optional<std::string> error;  // the argument error, when the arguments are refused
    PluginArgs args;
};
PluginDecode decode_plugin_args(const PluginCall& call, const nlohmann::ordered_json& payload);

// The full names ("plugin:window|minimize", ...) of the platform's own plugin commands.
const std::vector<std::string>& builtin_plugin_commands();

// Whether a page URI belongs to the app's own origin (app://localhost/...).
bool is_app_uri(std::string_view uri);

// Whether the main view may navigate to `uri`: the app's own pages, and the about: documents
// (about:blank, about:srcdoc) that take the origin of the page that made them. Every other
// origin is refused before its request is sent.
bool navigation_allowed(std::string_view uri);

// Whether a bridge request comes from the app's own page. WebKit hands a custom scheme the
// request's Referer (and an Origin only for cross-origin requests): a call must name an app://
// page as its referrer, carry no foreign origin, and the main view must be showing our page.
// Frames of other origins (including sandboxed, opaque ones) and requests without a referrer
// are refused.
bool caller_allowed(std::string_view origin, std::string_view referer, std::string_view page_uri);

// Events and results are handed to the page as JSON text; this never fails (invalid UTF-8 is
// replaced).
std::string to_json_text(const nlohmann::ordered_json& value);

}  // namespace corvessa::platform::bridge
