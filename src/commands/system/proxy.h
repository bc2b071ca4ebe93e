// The system proxy commands: point the desktop at the proxy core (and guard it), turn it off,
// report the proxy state; the readiness check of the path through the core; and the lookup of
// the core's mixed port that these and the public-IP lookup share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "system/interfaces.h"
#include "utils/error.h"
#include "utils/yaml.h"

namespace corvessa::commands::system {

struct ProxyStatus {
    bool system_proxy_enabled = false;
    bool tun_enabled = false;
    std::uint16_t mixed_port = 7890;
    std::uint16_t http_port = 7890;
    std::uint16_t socks_port = 7890;
    bool allow_lan = false;
};
// {"systemProxyEnabled","tunEnabled","mixedPort","httpPort","socksPort","allowLan"}
void to_json(nlohmann::ordered_json& j, const ProxyStatus& s);

}  // namespace corvessa::commands::system

namespace corvessa::commands::system::proxy {

// The core's mixed port: from the running core's controller, else from its configuration file,
// else 7890. Never fails.
std::uint16_t get_current_mixed_port();
// "mixed-port", else "port", of runtime.yaml / sub.yaml / mihomo/config.yaml in the data
// directory (the first that exists; the last without a test).
std::optional<std::uint16_t> read_proxy_port_from_config();
// A YAML integer 0..65535, or a string holding a decimal 16-bit number (one leading "+").
std::optional<std::uint16_t> extract_u16(const utils::yaml::Node& value);

// nullopt on success, else the JSON error text (Internal wrapping the desktop error).
std::optional<std::string> enable_system_proxy();
std::optional<std::string> disable_system_proxy();
ProxyStatus get_proxy_status();

// Whether traffic leaves through the core (or, failing that, whether the core or the direct
// network is alive). Fails only when the probe client cannot be set up.
Result<bool> verify_proxy_ready(std::optional<std::uint64_t> timeout_ms);

// Test seams. The probe endpoint, the pause between attempts and the interface lister of the
// readiness check; the guard's check interval used by enable_system_proxy; where "tunEnabled"
// comes from (the TUN device manager registers itself; false until then).
struct ReadyProbe {
    std::string url = "http://connectivitycheck.gstatic.com/generate_204";
    std::chrono::milliseconds retry_pause{500};
    corvessa::system::interfaces::InterfaceLister lister = corvessa::system::interfaces::list_interfaces;
};
void set_ready_probe_for_testing(std::optional<ReadyProbe> probe);
void set_guard_interval_for_testing(std::optional<std::chrono::milliseconds> interval);
void set_tun_enabled_reader(std::function<bool()> reader);

// enable_system_proxy, disable_system_proxy, get_proxy_status, verify_proxy_ready.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::system::proxy
