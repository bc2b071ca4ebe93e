// The desktop's system proxy as the rest of the program sees it: write it, turn it off, read it.
// These are the only functions that touch the desktop's proxy settings; the work itself is done
// by the desktop setter (system/proxy_desktop.h). All three block on the desktop's tools: call
// them from pool threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace corvessa::system::proxy {

struct SystemProxyConfig {
    bool enabled = false;
    std::optional<std::string> http_proxy;  // "127.0.0.1:7890"
    std::optional<std::string> https_proxy;
    std::optional<std::string> socks_proxy;  // carried; set_system_proxy never reads it
    std::vector<std::string> bypass = default_bypass_list_value();

    static std::vector<std::string> default_bypass_list_value();
    bool operator==(const SystemProxyConfig&) const = default;
};

// localhost, 127.0.0.1, 192.168.0.0/16, 10.0.0.0/8, 172.16.0.0/12, ::1
std::vector<std::string> default_bypass_list();

// Enabled: points the desktop at the HTTP address (else the HTTPS one) with the bypass list.
// Disabled: switches the desktop proxy off. Failures are Internal with "No proxy address
// specified", "Invalid proxy address: {}" or "Failed to set system proxy: {}".
Status set_system_proxy(const SystemProxyConfig& config);
// Switches the desktop proxy off; failure "Failed to clear system proxy: {}".
Status clear_system_proxy();
// The desktop proxy; failure "Failed to get system proxy: {}".
Result<SystemProxyConfig> get_system_proxy_status();

// "host:port" split at the last colon; the port a decimal 16-bit number (one leading "+"
// allowed). The host is returned unchanged.
std::optional<std::pair<std::string, std::uint16_t>> parse_proxy_address(std::string_view address);

}  // namespace corvessa::system::proxy
