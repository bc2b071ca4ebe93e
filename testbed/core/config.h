// The configuration file as the stand-in core reads it: the keys the client writes, the
// scripted delay of each proxy ("x-delay") and the scripted faults ("x-standin").
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules.h"

namespace corvessa::testbed::core {

// What a delay test of a proxy answers: a fixed delay, a time-out (504) or an error (503).
struct DelayScript {
    enum class Kind { Fixed, Timeout, Error };
    Kind kind = Kind::Fixed;
    std::uint32_t ms = 0;
};

constexpr std::uint32_t kDefaultDelayMs = 25;

struct ProxyDef {
    std::string name;
    std::string type;  // the controller's type word: "Shadowsocks", "Direct", ...
    bool udp = false;
    bool xudp = false;
    bool tfo = false;
    bool mptcp = false;
    bool smux = false;
    std::string interface_name;
    std::string dialer_proxy;
    std::int64_t routing_mark = 0;
    DelayScript delay{DelayScript::Kind::Fixed, kDefaultDelayMs};
};

struct GroupDef {
    std::string name;
    std::string type;  // "Selector", "URLTest", "Fallback", "LoadBalance", "Relay"
    std::vector<std::string> members;
    bool hidden = false;
    std::string icon;
    std::string test_url;
    std::string expected_status = "*";
};

struct Faults {
    std::optional<int> exit_code;                 // exit right after reading the configuration
    std::uint32_t controller_delay_ms = 0;        // wait before the controller listens
    std::uint32_t reply_delay_ms = 0;             // wait before every controller answer
    std::optional<std::uint32_t> crash_after_ms;  // die (exit code 2) this long after start
};

struct CoreConfig {
    std::string external_controller;
    std::string secret;
    std::int64_t port = 0;
    std::int64_t socks_port = 0;
    std::int64_t redir_port = 0;
    std::int64_t tproxy_port = 0;
    std::int64_t mixed_port = 0;
    bool allow_lan = false;
    std::string bind_address = "*";
    std::string mode = "rule";
    std::string log_level = "info";
    bool ipv6 = true;
    bool unified_delay = false;
    nlohmann::json tun = nlohmann::json::object();
    std::vector<ProxyDef> proxies;
    std::vector<GroupDef> groups;
    std::vector<RuleDef> rules;
    std::map<std::string, std::string> hosts;
    Faults faults;
};

struct ParseOutcome {
    std::optional<CoreConfig> config;
    std::string error;  // set when config is empty
};

// `home` is the -d directory (geodata files are looked up there).
ParseOutcome parse_config(std::string_view text, const std::filesystem::path& home);

// Lower-cased mode if it is one of "rule", "global", "direct" in any case.
std::optional<std::string> normalise_mode(std::string_view text);

}  // namespace corvessa::testbed::core
