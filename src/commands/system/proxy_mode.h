// Proxy mode (rule / global / direct) and LAN access of the running core, through its
// controller; LAN access is also stored in the settings. And the machine's local IPv4 addresses.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/command.h"
#include "utils/error.h"

namespace corvessa::commands::system::proxy_mode {

enum class ProxyMode { Rule, Global, Direct };
std::string_view mode_name(ProxyMode m);
// Case-insensitive; the error is "Invalid proxy mode: {}" with the text as given.
std::variant<ProxyMode, std::string> parse_proxy_mode(std::string_view text);

// Failure values are what the front end receives: a plain text or a JSON error string.
using TextStatus = std::optional<std::string>;

TextStatus set_proxy_mode(const std::string& mode);
TextStatus set_proxy_mode_android(const std::string& mode);  // never succeeds on the desktop
std::variant<std::string, std::string> get_proxy_mode();     // mode, or the JSON error string
TextStatus toggle_allow_lan(bool enable);
std::vector<std::string> get_local_ip();

// Test seams for get_local_ip: the address listing and the routing fallback.
struct LocalIpSources {
    std::function<std::optional<std::vector<std::pair<std::string, std::string>>>()> addresses;
    std::function<std::optional<std::string>()> primary;
};
void set_local_ip_sources_for_testing(std::optional<LocalIpSources> sources);

// set_proxy_mode, set_proxy_mode_android, get_proxy_mode, toggle_allow_lan, get_local_ip.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::system::proxy_mode
