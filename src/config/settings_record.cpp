/*
 * Converts the settings records to and from YAML and JSON, and holds their defaults, validation
 * and patching. One template, fields, pairs each key with its member; the readers and writers pass
 * it a callback and pick an overload by the member's type, so both formats share keys and order.
 * The readers keep only their first error, with a dotted path to the field, and their callers
 * return either that error or the whole record. Reading checks types and integer widths only;
 * allowed values and ranges are left to the validate methods, which the caller must run.
 */
#include "config/settings_record.h"

#include <cstdlib>
#include <limits>
#include <type_traits>

#include <fmt/format.h>
#include <yaml.h>

#include "utils/utf8.h"

namespace corvessa::config::settings {

namespace yaml = utils::yaml;

// --- defaults ---

std::string default_language_for(const char* lang) {
    // A null pointer stands for an unset variable. Only the first two bytes decide: "zh_TW.UTF-8"
    // gives "zh-CN", while "de_DE.UTF-8", an empty string and invalid UTF-8 give "en-US".
    if (lang == nullptr) return "en-US";
    const std::string_view v(lang);
    if (!utils::utf8::is_valid(v) || v.size() < 2 || v.substr(0, 2) != "zh") return "en-US";
    return "zh-CN";
}

std::string default_language() {
    return default_language_for(std::getenv("LANG"));
}

std::vector<std::string> default_bypass_list() {
    std::vector<std::string> list{"localhost", "127.*", "10.*"};
    for (int octet = 16; octet <= 31; ++octet) list.push_back(fmt::format("172.{}.*", octet));
    list.emplace_back("192.168.*");
    list.emplace_back("<local>");
    return list;
}

// --- validation ---

namespace {

// Compares whole strings and is case-sensitive: "Dark" does not match "dark".
bool one_of(const std::string& v, std::initializer_list<std::string_view> allowed) {
    for (auto a : allowed)
        if (v == a) return true;
    return false;
}

}  // namespace

// Reports only the first failing field, under its dotted key. Both ends of the retention range are
// allowed: 1 and 365 pass, 0 and 366 fail.
Status GeneralSettings::validate() const {
    if (!one_of(language, {"zh-CN", "en-US", "ja-JP", "ko-KR"}))
        return AppError::validation("general.language", fmt::format("无效的语言: {}", language));
    if (!one_of(theme_mode, {"dark", "light", "system"}))
        return AppError::validation("general.theme_mode", fmt::format("无效的主题模式: {}", theme_mode));
    if (!one_of(log_level, {"trace", "debug", "info", "warn", "error"}))
        return AppError::validation("general.log_level", fmt::format("无效的日志级别: {}", log_level));
    if (log_retention_days < 1 || log_retention_days > 365)
        return AppError::validation("general.log_retention_days", "日志保留天数必须在 1-365 之间");
    return {};
}

Status ProxySettings::validate() const {
    if (mixed_port == 0) return AppError::validation("proxy.mixed_port", "混合端口不能为 0");
    if (controller_port == 0) return AppError::validation("proxy.controller_port", "控制器端口不能为 0");
    // The clash concerns two fields, so the error is filed under the section "proxy" and not under
    // one port.
    if (mixed_port == controller_port) return AppError::validation("proxy", "混合端口与控制器端口不能相同");
    if (!one_of(mode, {"rule", "global", "direct"}))
        return AppError::validation("proxy.mode", fmt::format("无效的代理模式: {}", mode));
    return {};
}

Status TunSettings::validate() const {
    if (!one_of(stack, {"mixed", "gvisor", "system"}))
        return AppError::validation("tun.stack", fmt::format("无效的 TUN 栈: {}", stack));
    // Both bounds are inclusive: 1280 and 65535 pass, 1279 fails.
    if (mtu < 1280 || mtu > 65535) return AppError::validation("tun.mtu", "MTU 必须在 1280-65535 之间");
    return {};
}

// The contents of window_state are not checked here, so any size or position that fits the types
// is accepted.
Status UiSettings::validate() const {
    if (!one_of(mode, {"simple", "professional"}))
        return AppError::validation("ui.mode", fmt::format("无效的 UI 模式: {}", mode));
    if (proxy_layout_column < 1 || proxy_layout_column > 8)
        return AppError::validation("ui.proxy_layout_column", "代理页面列数必须在 1-8 之间");
    if (!one_of(notice_position, {"top-left", "top-right", "bottom-left", "bottom-right"}))
        return AppError::validation("ui.notice_position", fmt::format("无效的通知位置: {}", notice_position));
    return {};
}

// Sections are checked in a fixed order and the first failure is returned, so a bad proxy port
// hides a bad ui mode until it is corrected.
Status UserSettings::validate() const {
    if (auto s = general.validate(); !s) return s;
    if (auto s = proxy.validate(); !s) return s;
    if (auto s = tun.validate(); !s) return s;
    return ui.validate();
}

// --- field lists: the one place that names each key and fixes the order ---

namespace {

// Ignores const, so the same field list serves the readers, which pass a mutable record, and the
// writers, which pass a const one.
template <class T, class U>
constexpr bool is_ = std::is_same_v<std::remove_const_t<T>, U>;

// Calls f(key, member) for each field in turn. A record and its patch type share a branch, so they
// must have members of the same names. The order of the calls is the order of the keys in the
// written YAML and JSON. A new setting needs a line here and another in SettingsPatch::apply_to.
template <class S, class F>
void fields(S& s, F&& f) {
    if constexpr (is_<S, GeneralSettings> || is_<S, GeneralSettingsPatch>) {
        f("language", s.language);
        f("theme_mode", s.theme_mode);
        f("auto_launch", s.auto_launch);
        f("silent_start", s.silent_start);
        f("auto_connect", s.auto_connect);
        f("log_level", s.log_level);
        f("log_retention_days", s.log_retention_days);
    } else if constexpr (is_<S, ProxySettings> || is_<S, ProxySettingsPatch>) {
        f("mixed_port", s.mixed_port);
        f("controller_port", s.controller_port);
        f("allow_lan", s.allow_lan);
        f("ipv6", s.ipv6);
        f("mode", s.mode);
        f("system_proxy", s.system_proxy);
        f("bypass_list", s.bypass_list);
    } else if constexpr (is_<S, TunSettings> || is_<S, TunSettingsPatch>) {
        f("enable", s.enable);
        f("stack", s.stack);
        f("auto_route", s.auto_route);
        f("strict_route", s.strict_route);
        f("auto_detect_interface", s.auto_detect_interface);
        f("dns_hijack", s.dns_hijack);
        f("interface_name", s.interface_name);
        f("mtu", s.mtu);
    } else if constexpr (is_<S, UiSettings> || is_<S, UiSettingsPatch>) {
        f("mode", s.mode);
        f("show_traffic_graph", s.show_traffic_graph);
        f("show_memory_usage", s.show_memory_usage);
        f("show_group_icon", s.show_group_icon);
        f("sidebar_collapsed", s.sidebar_collapsed);
        f("proxy_layout_column", s.proxy_layout_column);
        f("notice_position", s.notice_position);
        f("window_state", s.window_state);
    } else if constexpr (is_<S, WindowState>) {
        f("width", s.width);
        f("height", s.height);
        f("x", s.x);
        f("y", s.y);
        f("maximized", s.maximized);
        f("fullscreen", s.fullscreen);
    } else if constexpr (is_<S, UserSettings> || is_<S, SettingsPatch>) {
        f("general", s.general);
        f("proxy", s.proxy);
        f("tun", s.tun);
        f("ui", s.ui);
    } else {
        // The condition depends on S, so it fails only when fields is instantiated with a type
        // that has no branch above, and then at compile time.
        static_assert(!sizeof(S), "not a settings record");
    }
}

// The patch types are left out on purpose: their members are optionals, which the plain record
// readers and writers do not handle; JsonReader::patch reads them instead.
template <class T>
constexpr bool is_record_v = is_<T, GeneralSettings> || is_<T, ProxySettings> || is_<T, TunSettings> ||
                             is_<T, UiSettings> || is_<T, WindowState> || is_<T, UserSettings>;

// The standard traits count bool as an unsigned integer, so it is excluded by name and stays with
// the overloads written for it.
template <class T>
constexpr bool is_unsigned_v = std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>;

// Builds the paths used in error texts: "" and "proxy" give "proxy", then "proxy" and "mode" give
// "proxy.mode".
std::string join_key(std::string_view path, std::string_view key) {
    return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

// --- YAML reading ---

std::string_view yaml_kind(const yaml::Node& n) {
    switch (n.kind()) {
        case yaml::NodeKind::Null:
            return "null";
        case yaml::NodeKind::Sequence:
            return "a sequence";
        case yaml::NodeKind::Mapping:
            return "a mapping";
        case yaml::NodeKind::Scalar:
            break;
    }
    // Only scalars get here; their type is finer than the node kind, so a message can say "a
    // boolean" or "an integer".
    switch (n.scalar_type()) {
        case yaml::ScalarType::Null:
            return "null";
        case yaml::ScalarType::Bool:
            return "a boolean";
        case yaml::ScalarType::Int:
            return "an integer";
        case yaml::ScalarType::Float:
            return "a floating-point number";
        case yaml::ScalarType::String:
            return "a string";
    }
    return "a value";
}

// Null can arrive as a null node or as a scalar that resolves to null, and both must count.
bool yaml_is_null(const yaml::Node& n) {
    return n.is_null() || (n.is_scalar() && n.scalar_type() == yaml::ScalarType::Null);
}

// Walks a YAML tree into a record. The value overloads are chosen by the type of the target
// member, and nested records go back through record, which extends the path. Once error is set the
// output may be partly filled and must be dropped.
class YamlReader {
public:
    std::optional<AppError> error;

    template <class S>
    void record(const yaml::Node& map, S& out, const std::string& path) {
        fields(out, [&](std::string_view key, auto& member) {
            // The field list cannot be left early, so after an error the remaining members are
            // skipped one by one.
            if (error) return;
            // A key missing from the map leaves the member as it was, which is how an older file
            // gets the default for a new field. Keys that are not in the field list are never
            // looked up and so are ignored.
            if (const yaml::Node* v = map.find(key)) value(*v, member, join_key(path, key));
        });
    }

    void value(const yaml::Node& n, std::string& out, const std::string& path) {
        if (auto s = n.is_scalar() ? n.as_string() : std::nullopt)
            out = std::move(*s);
        else
            wrong(n, path, "a string");
    }
    void value(const yaml::Node& n, bool& out, const std::string& path) {
        if (auto b = n.is_scalar() ? n.as_bool() : std::nullopt)
            out = *b;
        else
            wrong(n, path, "a boolean");
    }
    template <class U>
    requires is_unsigned_v<U>
    void value(const yaml::Node& n, U& out, const std::string& path) {
        const auto v = n.is_scalar() ? n.as_int() : std::nullopt;
        if (!v) return wrong(n, path, "an unsigned integer");
        // The sign is tested before the cast, since a negative number would turn into a huge
        // unsigned one. For a 16-bit member, 65535 is accepted, while 65536 and -1 fail with
        // "expected an integer from 0 to 65535".
        if (*v < 0 || static_cast<std::uint64_t>(*v) > std::numeric_limits<U>::max())
            return fail(n, fmt::format("{}: invalid value {}, expected an integer from 0 to {}", path, *v,
                                       static_cast<std::uint64_t>(std::numeric_limits<U>::max())));
        out = static_cast<U>(*v);
    }
    void value(const yaml::Node& n, std::optional<std::int32_t>& out, const std::string& path) {
        // Null is a real value here and means "not set", so it clears the member instead of being
        // an error.
        if (yaml_is_null(n)) {
            out.reset();
            return;
        }
        const auto v = n.is_scalar() ? n.as_int() : std::nullopt;
        if (!v) return wrong(n, path, "an integer or null");
        if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
            return fail(n, fmt::format("{}: invalid value {}, expected a signed 32-bit integer", path, *v));
        out = static_cast<std::int32_t>(*v);
    }
    void value(const yaml::Node& n, std::vector<std::string>& out, const std::string& path) {
        if (!n.is_sequence()) return wrong(n, path, "a sequence of strings");
        // Elements go into a local list that replaces the member only when all of them were read.
        // The result is exactly the file's list, not the default list with additions.
        std::vector<std::string> list;
        list.reserve(n.items().size());
        for (std::size_t i = 0; i < n.items().size(); ++i) {
            list.emplace_back();
            // The index goes into the path, so a number as the third entry is reported at
            // "proxy.bypass_list[2]".
            value(n.items()[i], list.back(), fmt::format("{}[{}]", path, i));
            if (error) return;
        }
        out = std::move(list);
    }
    // Nested records: an entry with no value at all reads as an empty mapping.
    template <class S>
    requires is_record_v<S>
    void value(const yaml::Node& n, S& out, const std::string& path) {
        if (yaml_is_null(n)) return;
        if (!n.is_mapping()) return wrong(n, path, "a mapping");
        record(n, out, path);
    }

private:
    // Gives texts such as "tun.mtu: invalid type: a string, expected an unsigned integer".
    void wrong(const yaml::Node& n, const std::string& path, std::string_view expected) {
        fail(n, fmt::format("{}: invalid type: {}, expected {}", path, yaml_kind(n), expected));
    }
    // Keeps the first error and ignores later ones. A line of 0 means the node has no known
    // position, so the error carries no line.
    void fail(const yaml::Node& n, std::string text) {
        if (!error)
            error = AppError::config_error(std::move(text),
                                           n.line() == 0 ? std::nullopt : std::optional(n.line()));
    }
};

// --- YAML writing ---

yaml::Node to_node(const std::string& v) {
    return yaml::Node::string(v);
}
yaml::Node to_node(bool v) {
    return yaml::Node::boolean(v);
}
// Widening to a signed 64-bit integer gives each unsigned width one path, and a uint8_t comes out
// as a number and not as a character.
template <class U>
requires is_unsigned_v<U> yaml::Node to_node(U v) {
    return yaml::Node::integer(static_cast<std::int64_t>(v));
}
// An empty optional is written as an explicit null, which the reader turns back into an empty
// optional.
yaml::Node to_node(const std::optional<std::int32_t>& v) {
    return v ? yaml::Node::integer(*v) : yaml::Node::null();
}
yaml::Node to_node(const std::vector<std::string>& list) {
    yaml::Node seq = yaml::Node::sequence();
    for (const auto& s : list) seq.push_back(yaml::Node::string(s));
    return seq;
}
// Recurses through the field list, so one call on UserSettings builds the whole tree. The
// overloads for bool and the standard library types must stay above this template:
// argument-dependent lookup would not find them if they were declared later.
template <class S>
requires is_record_v<S> yaml::Node to_node(const S& s) {
    yaml::Node map = yaml::Node::mapping();
    fields(s, [&](std::string_view key, const auto& member) { map.set(std::string(key), to_node(member)); });
    return map;
}

// --- JSON reading ---

std::string_view json_kind(const OrderedJson& j) {
    switch (j.type()) {
        case OrderedJson::value_t::null:
            return "null";
        case OrderedJson::value_t::object:
            return "a map";
        case OrderedJson::value_t::array:
            return "a sequence";
        case OrderedJson::value_t::string:
            return "a string";
        case OrderedJson::value_t::boolean:
            return "a boolean";
        // Signed and unsigned are only storage forms of the same JSON number, so messages do not
        // tell them apart.
        case OrderedJson::value_t::number_integer:
        case OrderedJson::value_t::number_unsigned:
            return "an integer";
        case OrderedJson::value_t::number_float:
            return "a floating-point number";
        default:
            return "a value";
    }
}

// Strict JSON reader. `patch` mode skips null members and keeps absent ones absent.
class JsonReader {
public:
    // Plain text without a line number, since a parsed JSON value does not carry its position.
    std::optional<std::string> error;

    template <class S>
    void record(const OrderedJson& obj, S& out, const std::string& path) {
        fields(out, [&](std::string_view key, auto& member) {
            if (error) return;
            const auto it = obj.find(key);
            // An absent key keeps the default, but a null one goes on to value and fails unless
            // the member is an optional integer.
            if (it == obj.end()) return;
            value(*it, member, join_key(path, key));
        });
    }

    // A patch section: present, non-null members are read whole into the optional.
    template <class P>
    void patch(const OrderedJson& obj, P& out, const std::string& path) {
        fields(out, [&](std::string_view key, auto& member) {
            if (error) return;
            const auto it = obj.find(key);
            if (it == obj.end() || it->is_null()) return;
            using Field = typename std::remove_reference_t<decltype(member)>::value_type;
            // A section is itself a set of optionals, so it is read again in patch mode; any other
            // member is read as a complete value. Both cases are settled at compile time from the
            // type inside the optional.
            if constexpr (std::is_same_v<Field, GeneralSettingsPatch> ||
                          std::is_same_v<Field, ProxySettingsPatch> ||
                          std::is_same_v<Field, TunSettingsPatch> || std::is_same_v<Field, UiSettingsPatch>) {
                if (!it->is_object()) return wrong(*it, join_key(path, key), "a map");
                // An empty object still makes the section present, with all its fields absent, so
                // applying it changes nothing.
                Field section;
                patch(*it, section, join_key(path, key));
                member = std::move(section);
            } else {
                // Reading starts from a fresh value and not from the stored one. A window_state
                // that holds only "width" therefore becomes a complete WindowState with defaults
                // for the other fields, and these later replace the stored ones.
                Field v{};
                value(*it, v, join_key(path, key));
                if (!error) member = std::move(v);
            }
        });
    }

    void value(const OrderedJson& j, std::string& out, const std::string& path) {
        if (j.is_string())
            out = j.get<std::string>();
        else
            wrong(j, path, "a string");
    }
    void value(const OrderedJson& j, bool& out, const std::string& path) {
        if (j.is_boolean())
            out = j.get<bool>();
        else
            wrong(j, path, "a boolean");
    }
    template <class U>
    requires is_unsigned_v<U>
    void value(const OrderedJson& j, U& out, const std::string& path) {
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<U>::max());
        // The JSON parser stores non-negative integers as unsigned and negative ones as signed, so
        // a parsed -1 skips this branch and gets the range error below. A value such as 1.0 is a
        // float and is refused as the wrong type.
        if (j.is_number_unsigned()) {
            const auto v = j.get<std::uint64_t>();
            if (v > max)
                return fail(
                    fmt::format("{}: invalid value {}, expected an integer from 0 to {}", path, v, max));
            out = static_cast<U>(v);
        } else if (j.is_number_integer()) {
            return fail(fmt::format("{}: invalid value {}, expected an integer from 0 to {}", path,
                                    j.get<std::int64_t>(), max));
        } else {
            wrong(j, path, "an unsigned integer");
        }
    }
    void value(const OrderedJson& j, std::optional<std::int32_t>& out, const std::string& path) {
        if (j.is_null()) {
            out.reset();
            return;
        }
        // is_number_integer is true for both storage forms, signed and unsigned, so floats and
        // other types stop here.
        if (!j.is_number_integer()) return wrong(j, path, "an integer or null");
        // Large unsigned values must be caught before the signed read below: 18446744073709551615
        // would come back as -1 there and pass the range test.
        if (j.is_number_unsigned() && j.get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max())
            return fail(fmt::format("{}: invalid value {}, expected a signed 32-bit integer", path,
                                    j.get<std::uint64_t>()));
        const auto v = j.get<std::int64_t>();
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return fail(fmt::format("{}: invalid value {}, expected a signed 32-bit integer", path, v));
        out = static_cast<std::int32_t>(v);
    }
    void value(const OrderedJson& j, std::vector<std::string>& out, const std::string& path) {
        if (!j.is_array()) return wrong(j, path, "a sequence of strings");
        // Filled apart from the member, so a bad element leaves the member's old list untouched.
        std::vector<std::string> list;
        list.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            list.emplace_back();
            value(j[i], list.back(), fmt::format("{}[{}]", path, i));
            if (error) return;
        }
        out = std::move(list);
    }
    template <class S>
    requires is_record_v<S>
    void value(const OrderedJson& j, S& out, const std::string& path) {
        // Unlike the YAML reader, this one refuses null for a nested record.
        if (!j.is_object()) return wrong(j, path, "a map");
        record(j, out, path);
    }

private:
    void wrong(const OrderedJson& j, const std::string& path, std::string_view expected) {
        // At the top level the path is empty, and the prefix with its colon is left out: "invalid
        // type: null, expected a map".
        fail(fmt::format("{}invalid type: {}, expected {}", path.empty() ? "" : path + ": ", json_kind(j),
                         expected));
    }
    void fail(std::string text) {
        if (!error) error = std::move(text);
    }
};

// Starts from a value-initialized T, so members missing from the JSON keep their defaults. Returns
// the record, or the first error text as the second alternative.
template <class T>
std::variant<T, std::string> read_json_record(const OrderedJson& j) {
    JsonReader reader;
    T out{};
    reader.value(j, out, "");
    if (reader.error) return *reader.error;
    return out;
}

// --- JSON writing ---

template <class S>
void write_json(OrderedJson& j, const S& s) {
    // Replaces whatever j held. Keys keep their insertion order, so the output follows the field
    // list.
    j = OrderedJson::object();
    fields(s, [&](std::string_view key, const auto& member) {
        using M = std::remove_cvref_t<decltype(member)>;
        // Null stands for an empty optional, so the key is present in the output either way.
        if constexpr (std::is_same_v<M, std::optional<std::int32_t>>) {
            j[std::string(key)] = member ? OrderedJson(*member) : OrderedJson(nullptr);
        } else if constexpr (std::is_same_v<M, std::uint8_t>) {
            j[std::string(key)] = static_cast<unsigned>(member);  // a number, not a character
        } else {
            // Strings, booleans, wider numbers and lists are converted by the JSON library; nested
            // records go through the to_json functions at the end, which call back into this
            // template.
            j[std::string(key)] = member;
        }
    });
}

}  // namespace

// --- patch ---

void SettingsPatch::apply_to(UserSettings& s) const {
    if (general) {
        const auto& p = *general;
        auto& t = s.general;
        if (p.language) t.language = *p.language;
        if (p.theme_mode) t.theme_mode = *p.theme_mode;
        if (p.auto_launch) t.auto_launch = *p.auto_launch;
        if (p.silent_start) t.silent_start = *p.silent_start;
        if (p.auto_connect) t.auto_connect = *p.auto_connect;
        if (p.log_level) t.log_level = *p.log_level;
        if (p.log_retention_days) t.log_retention_days = *p.log_retention_days;
    }
    if (proxy) {
        const auto& p = *proxy;
        auto& t = s.proxy;
        if (p.mixed_port) t.mixed_port = *p.mixed_port;
        if (p.controller_port) t.controller_port = *p.controller_port;
        if (p.allow_lan) t.allow_lan = *p.allow_lan;
        if (p.ipv6) t.ipv6 = *p.ipv6;
        if (p.mode) t.mode = *p.mode;
        if (p.system_proxy) t.system_proxy = *p.system_proxy;
        // The patch's list replaces the stored one whole, so adding a single entry means sending
        // the full list.
        if (p.bypass_list) t.bypass_list = *p.bypass_list;
    }
    if (tun) {
        const auto& p = *tun;
        auto& t = s.tun;
        if (p.enable) t.enable = *p.enable;
        if (p.stack) t.stack = *p.stack;
        if (p.auto_route) t.auto_route = *p.auto_route;
        if (p.strict_route) t.strict_route = *p.strict_route;
        if (p.auto_detect_interface) t.auto_detect_interface = *p.auto_detect_interface;
        if (p.dns_hijack) t.dns_hijack = *p.dns_hijack;
        if (p.interface_name) t.interface_name = *p.interface_name;
        if (p.mtu) t.mtu = *p.mtu;
    }
    if (ui) {
        const auto& p = *ui;
        auto& t = s.ui;
        if (p.mode) t.mode = *p.mode;
        if (p.show_traffic_graph) t.show_traffic_graph = *p.show_traffic_graph;
        if (p.show_memory_usage) t.show_memory_usage = *p.show_memory_usage;
        if (p.show_group_icon) t.show_group_icon = *p.show_group_icon;
        if (p.sidebar_collapsed) t.sidebar_collapsed = *p.sidebar_collapsed;
        if (p.proxy_layout_column) t.proxy_layout_column = *p.proxy_layout_column;
        if (p.notice_position) t.notice_position = *p.notice_position;
        // Replaced as one unit, including the fields the patch's JSON did not name.
        if (p.window_state) t.window_state = *p.window_state;
    }
}

// --- YAML ---

Result<UserSettings> from_yaml(const yaml::Node& root) {
    // Unlike a nested section, the root may not be null: a document without content is an error
    // and does not read as all defaults.
    if (!root.is_mapping())
        return AppError::config_error(
            fmt::format("invalid type: {}, expected a settings mapping", yaml_kind(root)),
            root.line() == 0 ? std::nullopt : std::optional(root.line()));
    YamlReader reader;
    // Keys that the file lacks keep the values this default-constructed record starts with.
    UserSettings out;
    reader.record(root, out, "");
    if (reader.error) return std::move(*reader.error);
    return out;
}

namespace {

// The number of documents in the text, by a bare event pass (the tree reader stops after the
// first one). The line of the second document start is kept for the error.
Result<std::size_t> count_documents(std::string_view text, std::uint64_t& second_line) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return AppError::config_error("out of memory while parsing YAML");
    // The parser reads straight from the caller's buffer, so text must stay alive until the parser
    // is deleted.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::size_t documents = 0;
    std::optional<AppError> error;
    for (bool done = false; !done;) {
        yaml_event_t event;
        // A failed step leaves no event to free, so the loop is left before yaml_event_delete; the
        // parser itself is still deleted after the loop.
        if (!yaml_parser_parse(&parser, &event)) {
            // The problem text may be null, hence the fallback. libyaml counts lines from 0, hence
            // the + 1. The error is built here because parser.problem must be read before the
            // parser is deleted.
            error = AppError::config_error(parser.problem != nullptr ? parser.problem : "invalid YAML",
                                           parser.problem_mark.line + 1);
            break;
        }
        // The type test comes first, so the counter grows only on document starts, and the line is
        // stored only when it reaches 2. With three documents the result is 3 and second_line
        // still points to the second.
        if (event.type == YAML_DOCUMENT_START_EVENT && ++documents == 2)
            second_line = event.start_mark.line + 1;
        done = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    if (error) return std::move(*error);
    return documents;
}

}  // namespace

Result<UserSettings> parse_yaml(std::string_view text) {
    // Duplicate keys are refused here, so a file that sets the same key twice fails instead of one
    // value silently winning.
    auto doc = yaml::parse(text, yaml::ParseOptions{.reject_duplicate_keys = true});
    if (!doc) return std::move(doc).error();
    std::uint64_t second_line = 0;
    auto documents = count_documents(text, second_line);
    if (!documents) return std::move(documents).error();
    // Text with nothing but comments has no document start and ends up here if the tree reader
    // accepted it.
    if (*documents == 0) return AppError::config_error("the text holds no YAML document");
    // The tree holds only the first document, so without this check the settings in later ones
    // would be dropped without a word.
    if (*documents > 1)
        return AppError::config_error("the text holds more than one YAML document", second_line);
    // The result has the right types but is not yet validated; load_from_file does that next.
    return from_yaml(*doc);
}

yaml::Node to_yaml(const UserSettings& s) {
    return to_node(s);
}

// --- JSON ---

std::variant<UserSettings, std::string> user_settings_from_json(const OrderedJson& j) {
    // An object without keys gives a record of defaults. Ranges are not checked, so a mixed_port
    // of 0 passes here and fails only in validate.
    return read_json_record<UserSettings>(j);
}

std::variant<WindowState, std::string> window_state_from_json(const OrderedJson& j) {
    return read_json_record<WindowState>(j);
}

std::variant<SettingsPatch, std::string> settings_patch_from_json(const OrderedJson& j) {
    JsonReader reader;
    SettingsPatch out;
    // The reader's patch method looks up keys without testing the type, so the root must be known
    // to be an object before the call. An empty object is a valid patch that changes nothing.
    if (!j.is_object()) return fmt::format("invalid type: {}, expected a map", json_kind(j));
    reader.patch(j, out, "");
    if (reader.error) return *reader.error;
    return out;
}

// The JSON library finds these to_json overloads by the argument's type, so they must stay in the
// namespace of the records and outside the unnamed one. Each needs its own overload, since
// write_json assigns nested records by way of them.
void to_json(OrderedJson& j, const GeneralSettings& s) {
    write_json(j, s);
}
void to_json(OrderedJson& j, const ProxySettings& s) {
    write_json(j, s);
}
void to_json(OrderedJson& j, const TunSettings& s) {
    write_json(j, s);
}
void to_json(OrderedJson& j, const WindowState& s) {
    write_json(j, s);
}
void to_json(OrderedJson& j, const UiSettings& s) {
    write_json(j, s);
}
// Writes "general", "proxy", "tun" and "ui" in that order, and each section is converted by its
// own overload above.
void to_json(OrderedJson& j, const UserSettings& s) {
    write_json(j, s);
}

}  // namespace corvessa::config::settings
