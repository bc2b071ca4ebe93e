// Rule lines ("TYPE,PAYLOAD,TARGET[,no-resolve]", "MATCH,TARGET", logical rules) as the core
// parses and reports them, and the small matcher the mixed port routes with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace corvessa::testbed::core {

struct RuleDef {
    std::string keyword;  // upper-cased keyword as written: "DOMAIN-SUFFIX"
    std::string type;     // the controller's rule type: "DomainSuffix"
    std::string payload;  // as the controller reports it ("" for MATCH)
    std::string target;   // proxy or group as written
    int size = -1;
};

// Parses rule number `index`. `is_target` tells whether a name is a known proxy or group.
// Failure: the core's message, e.g. "rules[3] [X] error: proxy [Y] not found".
std::variant<RuleDef, std::string> parse_rule(std::string_view line, std::size_t index,
                                              const std::function<bool(const std::string&)>& is_target,
                                              const std::filesystem::path& home);

struct Destination {
    std::string host;  // name as the client gave it; empty when it gave an address
    std::string ip;    // resolved address
    std::uint16_t port = 0;
    std::uint16_t inbound_port = 0;
};

// Only the kinds a loopback test can meet are matched (domain forms, IP-CIDR, ports, NETWORK,
// MATCH); every other kind never matches.
bool rule_matches(const RuleDef& rule, const Destination& dst);

}  // namespace corvessa::testbed::core
