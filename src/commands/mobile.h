// The phone-platform commands (VPN service, per-app proxy, on-demand rules, battery, device
// facts). On the desktop none of them does platform work: the readers answer fixed values and
// the writers log what they were given and fail with a fixed refusal. Nothing is kept.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "utils/error.h"

namespace corvessa::commands::mobile {

struct PerAppProxyConfig {
    bool enabled = false;
    bool bypass_mode = false;
    std::vector<std::string> apps;
};

enum class OnDemandAction { Connect, Disconnect, EvaluateConnection, Ignore };

struct OnDemandRule {
    OnDemandAction action = OnDemandAction::Connect;
    std::optional<std::string> interface_type;
    std::vector<std::string> ssid_match;
    std::vector<std::string> dns_search_domain_match;
    std::vector<std::string> dns_server_address_match;
    std::optional<std::string> description;
};

struct OnDemandConfig {
    bool enabled = false;
    std::vector<OnDemandRule> rules;
};

// JSON forms, keys in camelCase in declaration order.
void to_json(nlohmann::ordered_json& j, const PerAppProxyConfig& c);
void to_json(nlohmann::ordered_json& j, const OnDemandRule& r);
void to_json(nlohmann::ordered_json& j, const OnDemandConfig& c);

// Strict readers of the argument records: required keys must be there with the right JSON
// type, optional texts may be absent or null, other keys are ignored. The error is the reason.
std::variant<PerAppProxyConfig, std::string> decode_per_app_proxy_config(const Json& v);
std::variant<OnDemandConfig, std::string> decode_on_demand_config(const Json& v);

// The debug form used in the log lines: `PerAppProxyConfig { enabled: true, ... }`, lists as
// ["a", "b"] with escaped texts, absent optionals as None, present ones as Some("...").
std::string debug_form(const std::vector<std::string>& list);
std::string debug_form(const PerAppProxyConfig& c);
std::string debug_form(const OnDemandConfig& c);

// The 14 rows: start_vpn_service, stop_vpn_service, get_vpn_status, get_installed_apps,
// set_allowed_apps, set_disallowed_apps, set_per_app_proxy_config, get_per_app_proxy_config,
// set_on_demand_rules, get_on_demand_rules, set_on_demand_enabled, get_battery_status,
// request_battery_optimization_exemption, get_mobile_platform_info.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::mobile
