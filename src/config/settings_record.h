// The user settings record: four sections with their defaults, validation, and the strict
// readers and writers for its two forms (YAML in the settings file, JSON in commands).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"
#include "utils/yaml.h"

namespace corvessa::config::settings {

using OrderedJson = nlohmann::ordered_json;

// The default language from LANG at the moment of the call.
std::string default_language();
std::vector<std::string> default_bypass_list();

struct GeneralSettings {
    std::string language = default_language();
    std::string theme_mode = "system";
    bool auto_launch = false;
    bool silent_start = false;
    bool auto_connect = false;
    std::string log_level = "info";
    std::uint32_t log_retention_days = 7;

    // Reads LANG each time it is called (so does a default-constructed value).
    static GeneralSettings defaults() { return GeneralSettings{}; }
    Status validate() const;
    bool operator==(const GeneralSettings&) const = default;
};

struct ProxySettings {
    std::uint16_t mixed_port = 7890;
    std::uint16_t controller_port = 9090;
    bool allow_lan = false;
    bool ipv6 = true;
    std::string mode = "rule";
    bool system_proxy = true;
    std::vector<std::string> bypass_list = default_bypass_list();

    static ProxySettings defaults() { return ProxySettings{}; }
    Status validate() const;
    bool operator==(const ProxySettings&) const = default;
};

struct TunSettings {
    bool enable = false;
    std::string stack = "gvisor";
    bool auto_route = true;
    bool strict_route = false;
    bool auto_detect_interface = true;
    std::vector<std::string> dns_hijack{"any:53"};
    std::string interface_name = "utun";
    std::uint32_t mtu = 9000;

    static TunSettings defaults() { return TunSettings{}; }
    Status validate() const;
    bool operator==(const TunSettings&) const = default;
};

// Geometry of the main window; x and y are absent until a position was stored.
struct WindowState {
    std::uint32_t width = 1000;
    std::uint32_t height = 700;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    bool maximized = false;
    bool fullscreen = false;

    bool operator==(const WindowState&) const = default;
};

struct UiSettings {
    std::string mode = "simple";
    bool show_traffic_graph = true;
    bool show_memory_usage = true;
    bool show_group_icon = true;
    bool sidebar_collapsed = false;
    std::uint8_t proxy_layout_column = 4;
    std::string notice_position = "top-right";
    WindowState window_state;

    static UiSettings defaults() { return UiSettings{}; }
    Status validate() const;
    bool operator==(const UiSettings&) const = default;
};

struct UserSettings {
    GeneralSettings general;
    ProxySettings proxy;
    TunSettings tun;
    UiSettings ui;

    static UserSettings defaults() { return UserSettings{}; }
    // The four section checks in order general, proxy, tun, ui; the first failure wins.
    Status validate() const;
    bool operator==(const UserSettings&) const = default;
};

// A partial update: every member optional; a present list or window_state replaces whole.
struct GeneralSettingsPatch {
    std::optional<std::string> language;
    std::optional<std::string> theme_mode;
    std::optional<bool> auto_launch;
    std::optional<bool> silent_start;
    std::optional<bool> auto_connect;
    std::optional<std::string> log_level;
    std::optional<std::uint32_t> log_retention_days;
};

struct ProxySettingsPatch {
    std::optional<std::uint16_t> mixed_port;
    std::optional<std::uint16_t> controller_port;
    std::optional<bool> allow_lan;
    std::optional<bool> ipv6;
    std::optional<std::string> mode;
    std::optional<bool> system_proxy;
    std::optional<std::vector<std::string>> bypass_list;
};

struct TunSettingsPatch {
    std::optional<bool> enable;
    std::optional<std::string> stack;
    std::optional<bool> auto_route;
    std::optional<bool> strict_route;
    std::optional<bool> auto_detect_interface;
    std::optional<std::vector<std::string>> dns_hijack;
    std::optional<std::string> interface_name;
    std::optional<std::uint32_t> mtu;
};

struct UiSettingsPatch {
    std::optional<std::string> mode;
    std::optional<bool> show_traffic_graph;
    std::optional<bool> show_memory_usage;
    std::optional<bool> show_group_icon;
    std::optional<bool> sidebar_collapsed;
    std::optional<std::uint8_t> proxy_layout_column;
    std::optional<std::string> notice_position;
    std::optional<WindowState> window_state;
};

struct SettingsPatch {
    std::optional<GeneralSettingsPatch> general;
    std::optional<ProxySettingsPatch> proxy;
    std::optional<TunSettingsPatch> tun;
    std::optional<UiSettingsPatch> ui;

    // Copies every present field into `settings`; absent ones keep their values.
    void apply_to(UserSettings& settings) const;
};

// The default language for a LANG value (nullptr: unset): "zh-CN" when it is valid UTF-8 and
// starts with the two bytes "zh", else "en-US".
std::string default_language_for(const char* lang);

// --- YAML (the settings file) ---
// Reads a parsed document by the record's rules: missing keys take defaults, unknown keys are
// dropped, wrong kinds and out-of-range numbers fail (ConfigError with the node's line).
// Does not validate.
Result<UserSettings> from_yaml(const utils::yaml::Node& root);
// Parses and reads the text; duplicate keys, an empty text and a second document fail.
Result<UserSettings> parse_yaml(std::string_view text);
utils::yaml::Node to_yaml(const UserSettings& s);

// --- JSON (command arguments and the export text) ---
// Whole-record readers: missing sections and fields take defaults; null is refused except
// for x and y of a window state. The error is the reader's reason.
std::variant<UserSettings, std::string> user_settings_from_json(const OrderedJson& j);
std::variant<WindowState, std::string> window_state_from_json(const OrderedJson& j);
// Patch reader: missing or null sections and fields leave the stored value unchanged.
std::variant<SettingsPatch, std::string> settings_patch_from_json(const OrderedJson& j);

// Writers in field order; ADL hooks so that ordered_json(settings) works.
void to_json(OrderedJson& j, const GeneralSettings& s);
void to_json(OrderedJson& j, const ProxySettings& s);
void to_json(OrderedJson& j, const TunSettings& s);
void to_json(OrderedJson& j, const WindowState& s);
void to_json(OrderedJson& j, const UiSettings& s);
void to_json(OrderedJson& j, const UserSettings& s);

}  // namespace corvessa::config::settings
