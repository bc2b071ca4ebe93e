// The core's default configuration: a typed model filled from the user settings, free local
// ports, a fake-ip DNS block, and the DNS override file "dns_config.yaml" in the data directory.
// Used when no subscription exists yet, so that the core can start and answer on its controller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/settings_record.h"
#include "utils/error.h"
#include "utils/yaml.h"

namespace corvessa::config::mihomo {

// The resolver and filter lists every DNS block of the program writes, in order.
const std::vector<std::string>& default_nameservers();       // 3 plain resolvers
const std::vector<std::string>& doh_nameservers();           // 3 DNS-over-HTTPS, mainland
const std::vector<std::string>& fallback_nameservers();      // 3 DNS-over-HTTPS, global
const std::vector<std::string>& fake_ip_filter();            // 18 patterns
const std::vector<std::string>& fallback_filter_ipcidr();    // "240.0.0.0/4"
const std::vector<std::string>& fallback_filter_domains();   // 5 "+." domains
const std::vector<std::string>& proxy_server_nameservers();  // 4 plain resolvers

struct FallbackFilter {
    std::optional<bool> geoip;
    std::optional<std::string> geoip_code;
    std::optional<std::vector<std::string>> ipcidr;
    std::optional<std::vector<std::string>> domain;
    static FallbackFilter defaults();
    bool operator==(const FallbackFilter&) const = default;
};

struct DnsConfig {
    bool enable = true;
    std::optional<std::string> listen;
    std::optional<bool> ipv6;
    std::optional<std::string> enhanced_mode;
    std::optional<std::string> fake_ip_range;
    std::optional<std::vector<std::string>> default_nameserver;
    std::optional<std::vector<std::string>> nameserver;
    std::optional<std::vector<std::string>> fallback;
    std::optional<std::vector<std::string>> fake_ip_filter;
    std::optional<FallbackFilter> fallback_filter;

    static DnsConfig defaults();
    bool operator==(const DnsConfig&) const = default;
};

struct MihomoTunConfig {
    bool enable = true;
    std::string stack;
    std::optional<std::string> device;
    bool auto_route = true;
    bool strict_route = false;
    bool auto_detect_interface = true;
    std::vector<std::string> dns_hijack;
    std::optional<std::uint32_t> mtu;
};

struct HealthCheckConfig {
    bool enable = false;
    std::string url;
    std::uint32_t interval = 0;
};

struct ProxyGroupConfig {
    std::string name;
    std::string type;
    std::optional<std::vector<std::string>> proxies;
    std::optional<std::string> url;
    std::optional<std::uint32_t> interval;
    std::optional<std::uint32_t> tolerance;
    std::optional<std::vector<std::string>> use;
    std::optional<std::string> icon;
};

struct RuleProviderConfig {
    std::string type;
    std::string behavior;
    std::optional<std::string> url;
    std::optional<std::string> path;
    std::optional<std::uint32_t> interval;
};

struct ProxyProviderConfig {
    std::string type;
    std::optional<std::string> url;
    std::optional<std::string> path;
    std::optional<std::uint32_t> interval;
    std::optional<HealthCheckConfig> health_check;
};

struct MihomoConfig {
    std::uint16_t mixed_port = 7890;
    bool allow_lan = false;
    bool ipv6 = true;
    bool unified_delay = true;
    std::string mode = "rule";
    std::string log_level = "info";
    std::string external_controller = "127.0.0.1:9090";
    std::optional<std::string> secret;
    std::optional<MihomoTunConfig> tun;
    std::optional<DnsConfig> dns;
    std::optional<std::vector<utils::yaml::Node>> proxies;
    std::optional<std::vector<ProxyGroupConfig>> proxy_groups;
    std::optional<std::vector<std::string>> rules;
    std::optional<std::vector<std::pair<std::string, RuleProviderConfig>>> rule_providers;
    std::optional<std::vector<std::pair<std::string, ProxyProviderConfig>>> proxy_providers;
};

// The content of "dns_config.yaml": an optional "dns" block and an optional "hosts" map (read,
// never used).
struct DnsOverrideConfig {
    std::optional<DnsConfig> dns;
    std::optional<std::map<std::string, std::string>> hosts;
};

// The core's word for a settings log level: the settings know "trace" and "warn", the core
// "debug" and "warning"; the others are the same.
std::string core_log_level(const std::string& level);

// YAML forms.
utils::yaml::Node to_yaml(const DnsConfig& dns);
utils::yaml::Node to_yaml(const MihomoConfig& config);
// Strict reader of the override file: "enable" required inside "dns", keys given twice, wrong
// value kinds and an empty text fail. The error is the reader's message.
Result<DnsOverrideConfig> parse_dns_override(std::string_view text);

// The text of a new "dns_config.yaml".
std::string default_dns_config_template();
namespace default_dns_config_template_detail {
std::string render_list(const std::vector<std::string>& items, std::size_t indent);
}

// True when a TCP listener can be opened on 127.0.0.1 at the port right now.
bool is_port_available(std::uint16_t port);
// The mixed and controller ports to use: the preferred ones when free, else the next free ones
// above them (never the same port twice, never past 65535).
std::pair<std::uint16_t, std::uint16_t> auto_assign_ports(std::uint16_t mixed, std::uint16_t controller);

void apply_dns_override(MihomoConfig& config, const DnsOverrideConfig& override_config);
void apply_tun_dns_config(MihomoConfig& config, bool ipv6);
// Creates "dns_config.yaml" from the template when missing; yields its path.
Result<std::filesystem::path> ensure_dns_config_exists();

class MihomoConfigGenerator {
public:
    static MihomoConfig generate_from_settings_with_dns_override(const settings::UserSettings& settings);
    static Status save(const MihomoConfig& config, const std::filesystem::path& path);
};

}  // namespace corvessa::config::mihomo
