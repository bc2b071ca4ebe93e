#include "platform/bridge_protocol.h"

#include <fmt/format.h>

namespace corvessa::platform::bridge {

namespace {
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
    for (std::size_t i = 0; i < enc.size(); ++i) {
        if (enc[i] == '%') {
            int hi = i + 1 < enc.size() ? hex_value(enc[i + 1]) : -1;
            int lo = i + 2 < enc.size() ? hex_value(enc[i + 2]) : -1;
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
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
    if (content_type.find("application/octet-stream") != std::string_view::npos) {
        p.raw_bytes = true;
        return p;
    }
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        p.json = nlohmann::ordered_json::object();
        return p;
    }
    p.json = nlohmann::ordered_json::parse(body, nullptr, false);
    if (p.json.is_discarded()) {
        p.json = nullptr;
        p.raw_bytes = true;
    }
    return p;
}

std::string to_json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

HttpAnswer encode_answer(bool ok, const nlohmann::ordered_json& value) {
    if (!ok) {
        if (value.is_string()) return {400, "text/plain; charset=utf-8", value.get<std::string>()};
        return {400, "application/json", to_json_text(value)};
    }
    try {
        return {200, "application/json", value.dump()};
    } catch (const nlohmann::json::exception& e) {
        // A result that cannot be written as JSON rejects with the writer's message.
        return {400, "text/plain; charset=utf-8", e.what()};
    }
}

HttpAnswer not_found(std::string_view command) {
    return {400, "text/plain; charset=utf-8", fmt::format("command {} not found", command)};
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
    if (bar == std::string_view::npos || bar == 0 || bar + 1 >= rest.size()) return std::nullopt;
    return PluginCall{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

bool is_app_uri(std::string_view uri) {
    constexpr std::string_view prefix = "app://localhost/";
    return uri.substr(0, prefix.size()) == prefix || uri == "app://localhost";
}

bool caller_allowed(std::string_view origin, std::string_view referer, std::string_view page_uri) {
    if (!origin.empty() && origin != kOrigin) return false;
    return is_app_uri(referer) && is_app_uri(page_uri);
}

}  // namespace corvessa::platform::bridge
