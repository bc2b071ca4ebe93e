// The stored subscription's nodes grouped by the country their names point to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace corvessa::commands::config::country {

struct CountryInfo {
    std::string code;
    std::string name;  // simplified Chinese
    std::string flag;  // the pair of regional-indicator symbols of the code
};

struct CountryNode {
    std::string name;
    std::string protocol;
    std::string server;
    std::uint16_t port = 0;
    std::string country_code;
};

struct ProtocolStat {
    std::string protocol;
    std::uint64_t count = 0;
};

struct GroupedNodes {
    std::vector<CountryInfo> countries;  // most nodes first
    // Country code -> that country's nodes in subscription order (countries in first-seen order).
    std::vector<std::pair<std::string, std::vector<CountryNode>>> nodes_by_country;
    std::uint64_t total_count = 0;
    std::vector<ProtocolStat> protocol_stats;  // highest count first
};

void to_json(nlohmann::ordered_json& j, const CountryInfo& c);
void to_json(nlohmann::ordered_json& j, const CountryNode& n);
void to_json(nlohmann::ordered_json& j, const ProtocolStat& s);
void to_json(nlohmann::ordered_json& j, const GroupedNodes& g);

// The country a node name stands for: a code token, then a flag, then a keyword; the fallback
// "OTHER" when nothing matches. Never fails.
const CountryInfo& match_country(std::string_view name);

// Groups the proxies of a subscription text.
Result<GroupedNodes> group_nodes(std::string_view subscription_text);

// Reads the stored subscription and groups it.
Result<GroupedNodes> get_nodes_grouped_by_country();

}  // namespace corvessa::commands::config::country
