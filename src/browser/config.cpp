/*
 * Turns the browser's status and settings into JSON and reads settings back from a caller's JSON.
 * config_from_json walks kKeys in order and has read_field check and store one value at a time;
 * the first bad field ends the walk with an error text, so a half-filled BrowserConfig is not
 * returned. The position in kKeys ties this together: it selects the member in read_field and the
 * slot in the array form.
 */
#include "browser/config.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "constants.h"

namespace corvessa::browser {

// Error is the one kind that leaves the switch, because it carries a message and so becomes an
// object instead of a plain string.
Json status_to_json(const BrowserStatus& status) {
    switch (status.kind) {
        case BrowserStatus::Kind::Idle:
            return "idle";
        case BrowserStatus::Kind::Opening:
            return "opening";
        case BrowserStatus::Kind::Open:
            return "open";
        case BrowserStatus::Kind::Closing:
            return "closing";
        case BrowserStatus::Kind::Error:
            break;
    }
    Json out = Json::object();
    out["error"] = status.error;
    return out;
}

std::string status_log_form(const BrowserStatus& status) {
    switch (status.kind) {
        case BrowserStatus::Kind::Idle:
            return "Idle";
        case BrowserStatus::Kind::Opening:
            return "Opening";
        case BrowserStatus::Kind::Open:
            return "Open";
        case BrowserStatus::Kind::Closing:
            return "Closing";
        case BrowserStatus::Kind::Error:
            break;
    }
    // The message as a JSON string: quoted, with quotes, backslashes and controls escaped.
    return "Error(" + Json(status.error).dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}

// BrowserConfig leaves window_title empty by itself, so the title has to be filled in here.
BrowserConfig default_config() {
    BrowserConfig c;
    c.window_title = constants::app_display_name() + " Browser";
    return c;
}

namespace {

// Reordering this list means changing the switch in read_field and the tests for index 6 as well,
// and it changes what array input means.
constexpr std::array<const char*, 7> kKeys = {"proxy_host",    "proxy_port",   "window_width",
                                              "window_height", "window_title", "devtools_enabled",
                                              "user_agent"};

// Names the JSON type received, not the value: port 70000 gives "expected an integer from 0 to
// 65535, got number".
std::string mistyped(const char* key, const char* expected, const Json& got) {
    return fmt::format("key \"{}\" of struct BrowserConfig: expected {}, got {}", key, expected,
                       std::string(got.type_name()));
}

// Reads field `index` from `v` into `c`; returns an error text or empty.
std::string read_field(std::size_t index, const Json* v, BrowserConfig& c) {
    const char* key = kKeys[index];
    // A missing key and an explicit null mean the same here, so this branch comes before the
    // missing-key error below.
    if (index == 6) {  // user_agent: optional
        if (v == nullptr || v->is_null()) {
            c.user_agent.reset();
            return {};
        }
        if (!v->is_string()) return mistyped(key, "a string or null", *v);
        c.user_agent = v->get<std::string>();
        return {};
    }
    if (v == nullptr) return fmt::format("struct BrowserConfig misses the key \"{}\"", key);
    switch (index) {
        case 0:
        case 4: {
            if (!v->is_string()) return mistyped(key, "a string", *v);
            (index == 0 ? c.proxy_host : c.window_title) = v->get<std::string>();
            return {};
        }
        case 1: {
            // A number written with a fraction, such as 7890.0, is a float to the JSON library and
            // is refused here.
            if (!v->is_number_integer()) return mistyped(key, "an integer from 0 to 65535", *v);
            // Large values must be compared as unsigned: 18446744073709551615 read as int64 would
            // turn into -1. The signed branch refuses negatives and also serves Json values built
            // from a signed C++ integer.
            const bool in_range =
                v->is_number_unsigned()
                    ? v->get<std::uint64_t>() <= std::numeric_limits<std::uint16_t>::max()
                    : v->get<std::int64_t>() >= 0 &&
                          v->get<std::int64_t>() <= std::numeric_limits<std::uint16_t>::max();
            if (!in_range) return mistyped(key, "an integer from 0 to 65535", *v);
            // The range check above makes this narrowing lossless.
            c.proxy_port = static_cast<std::uint16_t>(v->get<std::int64_t>());
            return {};
        }
        case 2:
        case 3: {
            // Integers pass too: 420 is stored as 420.0.
            if (!v->is_number()) return mistyped(key, "a number", *v);
            (index == 2 ? c.window_width : c.window_height) = v->get<double>();
            return {};
        }
        case 5: {
            if (!v->is_boolean()) return mistyped(key, "a boolean", *v);
            c.devtools_enabled = v->get<bool>();
            return {};
        }
        default:
            return {};
    }
}

}  // namespace

Json config_to_json(const BrowserConfig& config) {
    Json out = Json::object();
    out["proxy_host"] = config.proxy_host;
    out["proxy_port"] = config.proxy_port;
    // Doubles: JSON writes them with a fractional part (420.0), integers given by a caller too.
    out["window_width"] = config.window_width;
    out["window_height"] = config.window_height;
    out["window_title"] = config.window_title;
    out["devtools_enabled"] = config.devtools_enabled;
    // The key is written even without a user agent, as null, which read_field accepts, so the
    // output can be fed back to config_from_json.
    out["user_agent"] = config.user_agent ? Json(*config.user_agent) : Json(nullptr);
    return out;
}

std::variant<BrowserConfig, std::string> config_from_json(const Json& value) {
    BrowserConfig c;
    if (value.is_array()) {
        if (value.size() != kKeys.size())
            return fmt::format("expected struct BrowserConfig with 7 elements, got an array of {}",
                               value.size());
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            // Null in a required slot is reported as "expected a value, got null" before
            // read_field can name the specific type.
            if (i != 6 && value[i].is_null()) return mistyped(kKeys[i], "a value", value[i]);
            if (auto e = read_field(i, &value[i], c); !e.empty()) return e;
        }
        return c;
    }
    if (!value.is_object())
        return fmt::format("expected struct BrowserConfig, got {}", std::string(value.type_name()));
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        auto it = value.find(kKeys[i]);
        // A null pointer stands for an absent key and leads to the "misses the key" text, while a
        // present null is caught on the next line.
        const Json* v = it == value.end() ? nullptr : &*it;
        if (i != 6 && v != nullptr && v->is_null()) return mistyped(kKeys[i], "a value", *v);
        if (auto e = read_field(i, v, c); !e.empty()) return e;
    }
    return c;
}

}  // namespace corvessa::browser
