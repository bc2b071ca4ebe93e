// The proxy commands: the core's proxies and groups as the front end sees them, switching the
// member a group uses, and delay tests of one proxy or of many side by side.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "core/records.h"
#include "utils/error.h"

namespace corvessa::commands::proxy {

struct HistoryEntry {
    std::string time;
    std::int32_t delay = 0;
};

struct ProxyNode {
    std::string name;
    std::string type;
    std::optional<std::string> server;  // never filled: the controller does not tell
    std::optional<std::uint16_t> port;  // never filled
    std::optional<std::int32_t> latency;
    bool alive = false;
    std::vector<HistoryEntry> history;
    bool udp = false;
    bool xudp = false;
    bool tfo = false;
    bool hidden = false;
    std::optional<std::string> icon;
};
void to_json(Json& j, const ProxyNode& n);

struct ProxyGroup {
    std::string name;
    std::string type;
    std::string now;
    std::vector<std::string> all;
    std::optional<bool> hidden;  // unlike a node's flag, absent stays null
    std::optional<std::string> icon;
};
void to_json(Json& j, const ProxyGroup& g);

struct DelayResult {
    std::string name;
    std::int32_t delay = -1;
};
void to_json(Json& j, const DelayResult& r);

struct DelaySummary {
    std::vector<DelayResult> results;
    std::uint32_t success_count = 0;
    std::uint32_t failed_count = 0;
};
void to_json(Json& j, const DelaySummary& s);

// The test address used when the caller names none: answers 204 at /generate_204.
inline constexpr std::string_view kDefaultTestUrl = "http://www.gstatic.com/generate_204";
inline constexpr std::uint32_t kDefaultTimeoutMs = 5000;

// True for the group kinds, compared without regard to letter case: selector, urltest,
// fallback, loadbalance, relay.
bool is_proxy_group(std::string_view type);
ProxyNode proxy_info_to_node(const corvessa::core::api::ProxyInfo& info);

// Ordered by name so the answer is stable; callers take it as an unordered object.
Result<std::map<std::string, ProxyNode>> get_proxies();
Result<ProxyNode> get_proxy(std::string_view name);
Result<std::vector<ProxyGroup>> get_proxy_groups();
// Groups in the order the "GLOBAL" member list gives; unlisted groups last, in walking order.
std::vector<ProxyGroup> order_groups(const corvessa::core::api::ProxyMap& proxies);
Result<std::vector<ProxyNode>> get_group_proxies(std::string_view group);
Status select_proxy(std::string_view group, std::string_view proxy);

DelayResult test_delay(std::string name, std::optional<std::string> url,
                       std::optional<std::uint32_t> timeout_ms);
Result<DelaySummary> test_all_delay(std::optional<std::string> group, std::optional<std::string> url,
                                    std::optional<std::uint32_t> timeout_ms);
// Counts and sorts finished results: -1 last, otherwise ascending delay, ties in given order.
DelaySummary summarise(std::vector<DelayResult> results);

// get_proxies, get_proxy, get_proxy_groups, get_group_proxies, select_proxy, test_delay,
// test_all_delay.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::proxy
