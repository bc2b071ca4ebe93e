/*
 * Answers the phone-platform commands on the desktop without touching any platform service. A
 * setter reads its arguments, writes them to the log in a debug form and then refuses; a getter
 * resolves with constants or with a default-constructed record. Records arrive through the decode
 * functions, which stop at the first member that does not fit and return the reason as text, and
 * they leave through the to_json overloads. Both directions use the same camelCase keys and action
 * spellings, so a change on one side needs the same change on the other.
 */
#include "commands/mobile.h"

#include <fmt/format.h>

#include "utils/logger.h"
#include "utils/quoted.h"

namespace corvessa::commands::mobile {

namespace {

constexpr const char* kVpnOnlyMobile = "VPN service is only available on mobile platforms";
constexpr const char* kPerAppOnlyAndroid = "Per-app proxy is only available on Android";
constexpr const char* kOnDemandOnlyIos = "On-Demand VPN is only available on iOS";

// The JSON spelling of an action. It must stay equal to the texts decode_rule compares with, or a
// written rule could not be read back.
const char* action_text(OnDemandAction a) {
    switch (a) {
        case OnDemandAction::Connect:
            return "connect";
        case OnDemandAction::Disconnect:
            return "disconnect";
        case OnDemandAction::EvaluateConnection:
            return "evaluateconnection";
        case OnDemandAction::Ignore:
            return "ignore";
    }
    // Reached only by a value outside the four enumerators. The switch has no default label, so a
    // compiler that checks enum switches can point out a newly added action here.
    return "connect";
}

// The spelling for log lines, which is the enumerator's name; it is kept apart from action_text
// because that one fixes the JSON form.
const char* action_debug(OnDemandAction a) {
    switch (a) {
        case OnDemandAction::Connect:
            return "Connect";
        case OnDemandAction::Disconnect:
            return "Disconnect";
        case OnDemandAction::EvaluateConnection:
            return "EvaluateConnection";
        case OnDemandAction::Ignore:
            return "Ignore";
    }
    return "Connect";
}

// Keeps an absent text apart from an empty one in the log: the first gives None, the second a
// quoted empty text inside Some().
std::string debug_opt(const std::optional<std::string>& v) {
    return v ? "Some(" + utils::quoted(*v) + ")" : "None";
}

std::string debug_rule(const OnDemandRule& r) {
    // In an fmt format string `{{` and `}}` print single braces; the plain `{}` are the six
    // arguments, in the order the fields are declared.
    return fmt::format(
        "OnDemandRule {{ action: {}, interface_type: {}, ssid_match: {}, dns_search_domain_match: {}, "
        "dns_server_address_match: {}, description: {} }}",
        action_debug(r.action), debug_opt(r.interface_type), debug_form(r.ssid_match),
        debug_form(r.dns_search_domain_match), debug_form(r.dns_server_address_match),
        debug_opt(r.description));
}

// Field readers for the records. Each returns the reason when the member does not fit.
std::optional<std::string> read_bool(const Json& obj, const char* key, bool& out) {
    // Like the other readers, returns nothing on success and the reason on failure, so a caller
    // can write `if (auto e = ...) return *e;`. There is no conversion: 1 or "true" is refused,
    // and `out` is then left as it was.
    auto it = obj.find(key);
    if (it == obj.end()) return fmt::format("missing field `{}`", key);
    if (!it->is_boolean()) return fmt::format("field `{}`: expected a boolean", key);
    out = it->get<bool>();
    return std::nullopt;
}

// Appends to `out`, so the caller must pass an empty list. An empty array is accepted, but null is
// not. If a later item is not a string, the earlier ones are already in `out`; the decoders here
// return the reason and drop the half-filled record.
std::optional<std::string> read_texts(const Json& obj, const char* key, std::vector<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return fmt::format("missing field `{}`", key);
    if (!it->is_array()) return fmt::format("field `{}`: expected an array of strings", key);
    for (const auto& item : *it) {
        if (!item.is_string()) return fmt::format("field `{}`: expected an array of strings", key);
        out.push_back(item.get<std::string>());
    }
    return std::nullopt;
}

std::optional<std::string> read_opt_text(const Json& obj, const char* key, std::optional<std::string>& out) {
    auto it = obj.find(key);
    // A missing key and an explicit null both count as success and leave `out` untouched, which in
    // a fresh record means no value.
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return fmt::format("field `{}`: expected a string", key);
    out = it->get<std::string>();
    return std::nullopt;
}

// Reads the action first, then the other members in a fixed order; a rule with several mistakes
// therefore reports only the first of them.
std::variant<OnDemandRule, std::string> decode_rule(const Json& v) {
    if (!v.is_object()) return std::string("expected an on-demand rule object");
    OnDemandRule r;
    auto it = v.find("action");
    if (it == v.end()) return std::string("missing field `action`");
    if (!it->is_string()) return std::string("field `action`: expected a string");
    // A reference into `v`, not a copy; it stays valid because `v` is not changed here. The
    // comparison is exact, so "Connect" with a capital is refused as an unknown variant.
    const auto& a = it->get_ref<const std::string&>();
    if (a == "connect") {
        r.action = OnDemandAction::Connect;
    } else if (a == "disconnect") {
        r.action = OnDemandAction::Disconnect;
    } else if (a == "evaluateconnection") {
        r.action = OnDemandAction::EvaluateConnection;
    } else if (a == "ignore") {
        r.action = OnDemandAction::Ignore;
    } else {
        return fmt::format(
            "unknown variant `{}`, expected one of `connect`, `disconnect`, "
            "`evaluateconnection`, `ignore`",
            a);
    }
    if (auto e = read_opt_text(v, "interfaceType", r.interface_type)) return *e;
    if (auto e = read_texts(v, "ssidMatch", r.ssid_match)) return *e;
    if (auto e = read_texts(v, "dnsSearchDomainMatch", r.dns_search_domain_match)) return *e;
    if (auto e = read_texts(v, "dnsServerAddressMatch", r.dns_server_address_match)) return *e;
    if (auto e = read_opt_text(v, "description", r.description)) return *e;
    return r;
}

// Wraps the fixed text as an internal error and lets respond build the reply, so each refusal in
// the table has the same shape.
Reply refuse(const char* text) {
    return respond(Status(AppError::internal(text)));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PerAppProxyConfig& c) {
    // ordered_json keeps keys in insertion order, so the order of these assignments is the order
    // of the output.
    j = nlohmann::ordered_json::object();
    j["enabled"] = c.enabled;
    j["bypassMode"] = c.bypass_mode;
    j["apps"] = c.apps;
}

void to_json(nlohmann::ordered_json& j, const OnDemandRule& r) {
    j = nlohmann::ordered_json::object();
    j["action"] = action_text(r.action);
    // An absent optional is written as null instead of leaving the key out; read_opt_text takes
    // that null back as no value.
    j["interfaceType"] = r.interface_type ? Json(*r.interface_type) : Json(nullptr);
    j["ssidMatch"] = r.ssid_match;
    j["dnsSearchDomainMatch"] = r.dns_search_domain_match;
    j["dnsServerAddressMatch"] = r.dns_server_address_match;
    j["description"] = r.description ? Json(*r.description) : Json(nullptr);
}

void to_json(nlohmann::ordered_json& j, const OnDemandConfig& c) {
    j = nlohmann::ordered_json::object();
    j["enabled"] = c.enabled;
    // Set to an array before the loop, so a config without rules gives [] and the key is still
    // there.
    j["rules"] = Json::array();
    for (const auto& r : c.rules) j["rules"].push_back(Json(r));
}

std::variant<PerAppProxyConfig, std::string> decode_per_app_proxy_config(const Json& v) {
    if (!v.is_object()) return std::string("expected a per-app proxy config object");
    PerAppProxyConfig c;
    // The order of the reads decides which mistake is reported: {"enabled": true} alone fails with
    // "missing field `bypassMode`".
    if (auto e = read_bool(v, "enabled", c.enabled)) return *e;
    if (auto e = read_bool(v, "bypassMode", c.bypass_mode)) return *e;
    if (auto e = read_texts(v, "apps", c.apps)) return *e;
    return c;
}

std::variant<OnDemandConfig, std::string> decode_on_demand_config(const Json& v) {
    if (!v.is_object()) return std::string("expected an on-demand config object");
    OnDemandConfig c;
    if (auto e = read_bool(v, "enabled", c.enabled)) return *e;
    auto it = v.find("rules");
    if (it == v.end()) return std::string("missing field `rules`");
    if (!it->is_array()) return std::string("field `rules`: expected an array of rules");
    for (std::size_t i = 0; i < it->size(); ++i) {
        auto r = decode_rule((*it)[i]);
        // One bad rule rejects the whole config. The prefix gives its zero-based position: a
        // second rule without an action yields "rules[1]: missing field `action`".
        if (r.index() == 1) return fmt::format("rules[{}]: {}", i, std::get<1>(r));
        c.rules.push_back(std::get<0>(std::move(r)));
    }
    return c;
}

std::string debug_form(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The separator goes before each item but the first, so an empty list prints as [] and no
        // comma trails.
        if (i > 0) out += ", ";
        out += utils::quoted(list[i]);
    }
    return out + "]";
}

std::string debug_form(const PerAppProxyConfig& c) {
    return fmt::format("PerAppProxyConfig {{ enabled: {}, bypass_mode: {}, apps: {} }}", c.enabled,
                       c.bypass_mode, debug_form(c.apps));
}

std::string debug_form(const OnDemandConfig& c) {
    // The rules are joined by hand because debug_rule formats one rule at a time; the finished
    // text then goes into the outer format as an argument, so braces inside it are not read as
    // placeholders.
    std::string rules = "[";
    for (std::size_t i = 0; i < c.rules.size(); ++i) {
        if (i > 0) rules += ", ";
        rules += debug_rule(c.rules[i]);
    }
    rules += "]";
    return fmt::format("OnDemandConfig {{ enabled: {}, rules: {} }}", c.enabled, rules);
}

std::vector<CommandRow> rows() {
    return {
        {"start_vpn_service", Mode::Task,
         [](Call&) {
             CLOG_INFO("Starting VPN service...");
             return refuse(kVpnOnlyMobile);
         }},
        {"stop_vpn_service", Mode::Task,
         [](Call&) {
             CLOG_INFO("Stopping VPN service...");
             return refuse(kVpnOnlyMobile);
         }},
        {"get_vpn_status", Mode::Task,
         [](Call&) {
             // The same keys are present on each call, with null for what has no value and zero
             // for the byte counts.
             Json j = Json::object();
             j["status"] = "unsupported";
             j["currentNode"] = nullptr;
             j["uploadBytes"] = 0;
             j["downloadBytes"] = 0;
             j["connectedAt"] = nullptr;
             j["lastError"] = nullptr;
             return Reply::resolve(std::move(j));
         }},
        {"get_installed_apps", Mode::Task,
         [](Call& c) {
             (void)c.args.opt_boolean("includeSystem");
             return Reply::resolve(Json::array());
         }},
        {"set_allowed_apps", Mode::Task,
         [](Call& c) {
             // The list is read and logged before the refusal, so the log shows what was asked for
             // although nothing is applied.
             const auto apps = c.args.texts("apps");
             CLOG_INFO("Setting allowed apps: {}", debug_form(apps));
             return refuse(kPerAppOnlyAndroid);
         }},
        {"set_disallowed_apps", Mode::Task,
         [](Call& c) {
             const auto apps = c.args.texts("apps");
             CLOG_INFO("Setting disallowed apps: {}", debug_form(apps));
             return refuse(kPerAppOnlyAndroid);
         }},
        {"set_per_app_proxy_config", Mode::Task,
         [](Call& c) {
             // The decoder is handed over as a function, so the record's checks stay in
             // decode_per_app_proxy_config and this handler deals only with a decoded value.
             const auto config = c.args.record<PerAppProxyConfig>("config", decode_per_app_proxy_config);
             CLOG_INFO("Setting per-app proxy config: {}", debug_form(config));
             return refuse(kPerAppOnlyAndroid);
         }},
        {"get_per_app_proxy_config", Mode::Task,
         [](Call&) { return Reply::resolve(Json(PerAppProxyConfig{})); }},
        {"set_on_demand_rules", Mode::Task,
         [](Call& c) {
             const auto config = c.args.record<OnDemandConfig>("config", decode_on_demand_config);
             CLOG_INFO("Setting On-Demand rules: {}", debug_form(config));
             return refuse(kOnDemandOnlyIos);
         }},
        {"get_on_demand_rules", Mode::Task, [](Call&) { return Reply::resolve(Json(OnDemandConfig{})); }},
        {"set_on_demand_enabled", Mode::Task,
         [](Call& c) {
             const bool enabled = c.args.boolean("enabled");
             CLOG_INFO("Setting On-Demand enabled: {}", enabled);
             return refuse(kOnDemandOnlyIos);
         }},
        {"get_battery_status", Mode::Task,
         [](Call&) {
             Json j = Json::object();
             j["level"] = 100;
             j["isCharging"] = false;
             j["isLowPowerMode"] = false;
             j["isIgnoringBatteryOptimization"] = false;
             return Reply::resolve(std::move(j));
         }},
        {"request_battery_optimization_exemption", Mode::Task,
         [](Call&) { return Reply::resolve(Json(true)); }},
        {"get_mobile_platform_info", Mode::Task,
         [](Call&) {
             // The three supports flags are false, in line with the refusals the VPN, per-app and
             // on-demand setters give; a platform that gains one of these features needs both
             // changed together.
             Json j = Json::object();
             j["platform"] = "desktop";
             j["osName"] = "linux";
             j["osVersion"] = "";
             j["deviceModel"] = nullptr;
             j["manufacturer"] = nullptr;
             j["isTablet"] = false;
             j["isTv"] = false;
             j["sdkVersion"] = nullptr;
             j["supportsVpn"] = false;
             j["supportsPerAppProxy"] = false;
             j["supportsOnDemand"] = false;
             return Reply::resolve(std::move(j));
         }},
    };
}

}  // namespace corvessa::commands::mobile
