/*
 * Turns the HTTP side of the command bridge into plain values and back, without touching a window.
 * A request path yields a command name, the body yields a payload, and a name in plugin form is
 * split and its arguments checked against one table of built-in commands. Results and refusals
 * become an HttpAnswer with status, content type and text. The URI checks decide which pages may
 * be navigated to and which may call the bridge. Nothing here keeps state between calls apart from
 * two constant tables built on first use.
 */
#include "platform/bridge_protocol.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/window_state.h"

namespace corvessa::platform::bridge {

namespace {
// Gives -1 for a character that is not a hex digit; command_from_path() also uses -1 for a digit
// past the end of the text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<std::string> command_from_path(std::string_view path) {
    if (path.substr(0, kIpcPrefix.size()) != kIpcPrefix) return std::nullopt;
    std::string_view enc = path.substr(kIpcPrefix.size());
    std::string out;
    out.reserve(enc.size());
    // Decodes one character per round: "plugin%3Awindow%7Cclose" becomes "plugin:window|close",
    // where %3A is 3 * 16 + 10 = 58, the colon.
    for (std::size_t i = 0; i < enc.size(); ++i) {
        if (enc[i] == '%') {
            int hi = i + 1 < enc.size() ? hex_value(enc[i + 1]) : -1;
            int lo = i + 2 < enc.size() ? hex_value(enc[i + 2]) : -1;
            // A cut-off or malformed escape such as "%4" or "%zz" refuses the whole path instead
            // of passing through as literal text.
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            // Skips the two digits; the loop's own increment steps over the percent sign.
            i += 2;
        } else {
            out.push_back(enc[i]);
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

Payload decode_body(std::string_view body, std::string_view content_type) {
    Payload p;
    // A substring search, so a content type with parameters after it matches too. The JSON stays
    // null and the body is not copied into the payload.
    if (content_type.find("application/octet-stream") != std::string_view::npos) {
        p.raw_bytes = true;
        return p;
    }
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        p.json = nlohmann::ordered_json::object();
        return p;
    }
    // Must come before the parse, since the point is never to build such a tree. Depth 256 passes;
    // at 257 the count stops and the body is refused.
    if (json_depth(body, kMaxBodyDepth) > kMaxBodyDepth) {
        p.json = nullptr;
        p.too_deep = true;
        return p;
    }
    // The last argument turns exceptions off: a syntax error gives a discarded value, which is
    // replaced by null below so that it does not travel on.
    p.json = nlohmann::ordered_json::parse(body, nullptr, false);
    if (p.json.is_discarded()) {
        p.json = nullptr;
        p.raw_bytes = true;
    }
    return p;
}

std::size_t json_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped whatever it is, so in "a\"[" the escaped
            // quote does not end the string and the bracket is not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // Returns limit + 1 at the first bracket too deep, so the rest of a long body is not
            // scanned.
            if (deepest > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket without an opening one is ignored, as depth is unsigned and would
            // wrap below 0. Whether brackets pair up is left to the parser.
            --depth;
        }
    }
    return deepest;
}

std::string to_json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

HttpAnswer encode_answer(bool ok, const nlohmann::ordered_json& value) {
    if (!ok) {
        // A string goes out bare, without JSON quotes; the content type tells the page which of
        // the two forms it got.
        if (value.is_string()) return {400, "text/plain; charset=utf-8", value.get<std::string>()};
        return {400, "application/json", to_json_text(value)};
    }
    try {
        // This dump is strict, unlike to_json_text(): a string with invalid UTF-8 throws and turns
        // the success into a 400 instead of being altered silently.
        return {200, "application/json", value.dump()};
    } catch (const nlohmann::json::exception& e) {
        // A result that cannot be written as JSON rejects with the writer's message.
        return {400, "text/plain; charset=utf-8", e.what()};
    }
}

HttpAnswer not_found(std::string_view command) {
    // Answers 400 with plain text, the same form as a command's own string rejection.
    return {400, "text/plain; charset=utf-8", fmt::format("command {} not found", command)};
}

HttpAnswer too_deep_answer(std::string_view command) {
    return {400, "text/plain; charset=utf-8",
            fmt::format("invalid arguments for command {}: the JSON body nests deeper than {} levels",
                        command, kMaxBodyDepth)};
}

HttpAnswer forbidden() {
    return {403, "text/plain; charset=utf-8", "forbidden"};
}

HttpAnswer method_not_allowed() {
    return {405, "text/plain; charset=utf-8", "method not allowed"};
}

std::optional<PluginCall> split_plugin(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    auto rest = name.substr(prefix.size());
    auto bar = rest.find('|');
    // Both parts must be non-empty: "plugin:window|" and "plugin:|close" are refused. Only the
    // first bar splits, so a later one stays in the command.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 >= rest.size()) return std::nullopt;
    return PluginCall{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

namespace {

using OrderedJson = nlohmann::ordered_json;

// The views point at string literals, which live as long as the process.
struct BuiltinPlugin {
    std::string_view plugin;
    std::vector<std::string_view> commands;
};

// The single source for both the known check and the list of full names. A command added here that
// takes arguments also needs a branch in decode_plugin_args(); without one it counts as known and
// its arguments keep their defaults.
const std::vector<BuiltinPlugin>& builtin_plugins() {
    static const std::vector<BuiltinPlugin> plugins = {
        {"window",
         {"minimize", "close", "start_dragging", "inner_size", "set_size", "scale_factor", "current_monitor",
          "set_zoom", "show", "hide", "set_focus", "is_visible", "set_background_color"}},
        {"event", {"ready"}},
        {"opener", {"open_url", "open_path", "reveal_item_in_dir"}},
    };
    return plugins;
}

std::optional<double> number_arg(const OrderedJson& payload, const char* key) {
    if (!payload.is_object() || !payload.contains(key) || !payload[key].is_number()) return std::nullopt;
    double v = payload[key].get<double>();
    // A non-finite number counts as missing. NaN would otherwise pass the range tests of the
    // callers, because each comparison with it is false.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::string> text_arg(const OrderedJson& payload, const char* key) {
    if (!payload.is_object() || !payload.contains(key) || !payload[key].is_string()) return std::nullopt;
    return payload[key].get<std::string>();
}

std::string bad_arg(const PluginCall& call, const char* key, const char* what) {
    return fmt::format("invalid argument \"{}\" for command plugin:{}|{}: expected {}", key, call.plugin,
                       call.command, what);
}

}  // namespace

PluginDecode decode_plugin_args(const PluginCall& call, const nlohmann::ordered_json& payload) {
    PluginDecode out;
    for (const auto& p : builtin_plugins()) {
        if (p.plugin != call.plugin) continue;
        for (auto c : p.commands) out.known = out.known || c == call.command;
    }
    // An unknown command returns with neither an error nor arguments, so known has to be looked at
    // first.
    if (!out.known) return out;

    const std::string& c = call.command;
    if (call.plugin == "window" && c == "set_size") {
        auto w = number_arg(payload, "width");
        auto h = number_arg(payload, "height");
        // Width is judged before height, so when both are bad the error names the width. Neither
        // value is stored unless both pass.
        if (!w || *w < 1 || *w > 65535) {
            out.error = bad_arg(call, "width", "a size from 1 to 65535");
        } else if (!h || *h < 1 || *h > 65535) {
            out.error = bad_arg(call, "height", "a size from 1 to 65535");
        } else {
            out.args.width = *w;
            out.args.height = *h;
        }
    } else if (call.plugin == "window" && c == "set_zoom") {
        auto f = number_arg(payload, "factor");
        if (!f || *f <= 0 || *f > 10) {
            out.error = bad_arg(call, "factor", "a zoom factor above 0 and up to 10");
        } else {
            out.args.factor = *f;
        }
    } else if (call.plugin == "window" && c == "set_background_color") {
        auto color = text_arg(payload, "color");
        if (color && is_background_color(*color)) {
            out.args.color = std::move(*color);
        } else {
            out.error = bad_arg(call, "color", "a colour \"#rrggbb\"");
        }
    } else if (call.plugin == "opener" && c == "open_url") {
        if (auto url = text_arg(payload, "url")) {
            out.args.url = std::move(*url);
        } else {
            out.error = bad_arg(call, "url", "a string");
        }
    } else if (call.plugin == "opener" && (c == "open_path" || c == "reveal_item_in_dir")) {
        auto path = text_arg(payload, "path");
        if (path && !path->empty() && path->front() == '/') {
            out.args.path = std::move(*path);
        } else {
            out.error = bad_arg(call, "path", "an absolute path");
        }
    }
    // Commands without a branch above, such as minimize, ignore their payload and succeed with
    // default arguments.
    return out;
}

const std::vector<std::string>& builtin_plugin_commands() {
    // Built once, on the first call; initialisation of a function's static is thread-safe, and the
    // returned reference stays valid afterwards.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& p : builtin_plugins()) {
            for (auto c : p.commands) out.push_back(fmt::format("plugin:{}|{}", p.plugin, c));
        }
        return out;
    }();
    return names;
}

bool is_app_uri(std::string_view uri) {
    constexpr std::string_view prefix = "app://localhost/";
    return uri.substr(0, prefix.size()) == prefix || uri == "app://localhost";
}

bool navigation_allowed(std::string_view uri) {
    return is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

bool caller_allowed(std::string_view origin, std::string_view referer, std::string_view page_uri) {
    // An empty origin is accepted at this step, since same-origin requests carry none; the
    // referrer and the shown page must then both pass.
    if (!origin.empty() && origin != kOrigin) return false;
    return is_app_uri(referer) && is_app_uri(page_uri);
}

}  // namespace corvessa::platform::bridge
