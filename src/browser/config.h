// The in-app browser's status and settings, with their JSON forms. Nothing here is stored on
// disk: settings changed at run time last until the process ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace corvessa::browser {

using Json = nlohmann::ordered_json;

// Where the browser window is in its life. `error` is set only for Error: the message of the
// failure that ended an opening.
struct BrowserStatus {
    enum class Kind : std::uint8_t { Idle, Opening, Open, Closing, Error };
    Kind kind = Kind::Idle;
    std::string error;

    static BrowserStatus idle() { return {Kind::Idle, {}}; }
    static BrowserStatus opening() { return {Kind::Opening, {}}; }
    static BrowserStatus open() { return {Kind::Open, {}}; }
    static BrowserStatus closing() { return {Kind::Closing, {}}; }
    static BrowserStatus failed(std::string message) { return {Kind::Error, std::move(message)}; }

    bool operator==(const BrowserStatus&) const = default;
};

// "idle", "opening", "open", "closing", or {"error": message}.
Json status_to_json(const BrowserStatus& status);
// Idle, Opening, Open, Closing, or Error("message") with the message escaped.
std::string status_log_form(const BrowserStatus& status);

struct BrowserConfig {
    std::string proxy_host = "127.0.0.1";
    std::uint16_t proxy_port = 7890;
    double window_width = 420.0;
    double window_height = 650.0;
    std::string window_title;
    bool devtools_enabled = false;
    std::optional<std::string> user_agent;

    bool operator==(const BrowserConfig&) const = default;
};

// The defaults, titled with the brand's second display name and " Browser".
BrowserConfig default_config();

// The seven keys in field order; sizes always carry a fractional part (420.0).
Json config_to_json(const BrowserConfig& config);

// A caller's configuration: an object with the six keys other than "user_agent" required
// (unknown keys ignored), or an array of exactly seven values in field order. The error text
// names the key that is missing or mistyped.
std::variant<BrowserConfig, std::string> config_from_json(const Json& value);

}  // namespace corvessa::browser
