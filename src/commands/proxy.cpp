/*
 * Answers proxy queries by asking the core through CORE_MANAGER().api() and reshaping its records
 * into nodes, groups and delay results, which the to_json functions turn into JSON. The listing
 * functions start from the full proxy map, while get_proxy sends a request of its own; no result
 * is kept here between calls. An error from the core is passed up through wrapped(). Delay tests
 * report a failed measurement as -1 instead of an error, and test_all_delay spreads them over
 * spawned tasks and waits for those before it sorts.
 */
#include "commands/proxy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/api.h"
#include "core/manager.h"
#include "platform/runtime.h"
#include "utils/logger.h"

namespace corvessa::commands::proxy {

namespace http = utils::http;
using corvessa::core::api::ProxyInfo;
using corvessa::core::api::ProxyMap;
using corvessa::core::manager::CORE_MANAGER;

namespace {

// A failure passed on to the front end: a new 3003 carrying the display text of the one below.
AppError wrapped(const AppError& e) {
    return AppError::internal(e.display());
}

// An absent value still goes out as a key holding null, so the object keeps the same shape either
// way.
Json optional_json(const auto& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Takes the name from the map key, not from info.name. A missing `now` becomes an empty string and
// a missing member list an empty list, while hidden and icon stay optional and can reach the front
// end as null.
ProxyGroup to_group(const std::string& key, const ProxyInfo& info) {
    ProxyGroup g;
    g.name = key;
    g.type = info.type;
    g.now = info.now.value_or("");
    g.all = info.all.value_or(std::vector<std::string>{});
    g.hidden = info.hidden;
    g.icon = info.icon;
    return g;
}

}  // namespace

void to_json(Json& j, const ProxyNode& n) {
    Json history = Json::array();
    for (const auto& h : n.history) {
        Json e = Json::object();
        e["time"] = h.time;
        e["delay"] = h.delay;
        history.push_back(std::move(e));
    }
    j = Json::object();
    j["name"] = n.name;
    j["type"] = n.type;
    j["server"] = optional_json(n.server);
    j["port"] = optional_json(n.port);
    j["latency"] = optional_json(n.latency);
    j["alive"] = n.alive;
    j["history"] = std::move(history);
    j["udp"] = n.udp;
    j["xudp"] = n.xudp;
    j["tfo"] = n.tfo;
    j["hidden"] = n.hidden;
    j["icon"] = optional_json(n.icon);
}

void to_json(Json& j, const ProxyGroup& g) {
    j = Json::object();
    j["name"] = g.name;
    j["type"] = g.type;
    j["now"] = g.now;
    j["all"] = g.all;
    j["hidden"] = optional_json(g.hidden);
    j["icon"] = optional_json(g.icon);
}

void to_json(Json& j, const DelayResult& r) {
    j = Json::object();
    j["name"] = r.name;
    j["delay"] = r.delay;
}

void to_json(Json& j, const DelaySummary& s) {
    j = Json::object();
    j["results"] = s.results;
    j["successCount"] = s.success_count;
    j["failedCount"] = s.failed_count;
}

bool is_proxy_group(std::string_view type) {
    static constexpr std::array<std::string_view, 5> kGroupKinds = {"selector", "urltest", "fallback",
                                                                    "loadbalance", "relay"};
    std::string lower(type);
    // The cast to unsigned char matters: std::tolower has undefined behaviour for negative values,
    // which a plain char can hold for non-ASCII bytes. "URLTest" becomes "urltest" and matches.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(kGroupKinds.begin(), kGroupKinds.end(), lower) != kGroupKinds.end();
}

ProxyNode proxy_info_to_node(const ProxyInfo& info) {
    ProxyNode n;
    n.name = info.name;
    n.type = info.type;
    n.icon = info.icon;
    n.history.reserve(info.history.size());
    for (const auto& h : info.history) n.history.push_back({h.time, static_cast<std::int32_t>(h.delay)});
    // The last history entry counts as the current latency. A history of 120 then 0 gives latency
    // 0 and alive false; 0 then 120 gives 120 and true; an empty history leaves latency null and
    // alive false.
    if (!n.history.empty()) n.latency = n.history.back().delay;
    n.alive = n.latency && *n.latency > 0;
    n.udp = info.udp.value_or(false);
    n.xudp = info.xudp.value_or(false);
    n.tfo = info.tfo.value_or(false);
    n.hidden = info.hidden.value_or(false);
    return n;
}

Result<std::map<std::string, ProxyNode>> get_proxies() {
    auto proxies = CORE_MANAGER().api().get_proxies();
    if (!proxies.ok()) return wrapped(proxies.error());
    std::map<std::string, ProxyNode> out;
    // The key comes from the core's map, while the node's own name comes from the record inside
    // it.
    for (const auto& [key, info] : proxies.value()) out.emplace(key, proxy_info_to_node(info));
    return out;
}

Result<ProxyNode> get_proxy(std::string_view name) {
    auto api = CORE_MANAGER().api();
    // The name becomes part of the URL path, so it is percent-encoded: proxy names can hold
    // spaces, slashes or non-ASCII text.
    auto resp = api.send(api.request(http::Method::Get, "/proxies/" + core::api::percent_encode(name)));
    if (!resp.ok()) return wrapped(core::api::request_error(resp.error()));
    // Checked before the body is parsed, so that a proxy the core does not know is reported by its
    // name and not as a parse error.
    if (resp.value().status == 404) return wrapped(AppError::network_4001(std::string(name)));
    auto parsed = core::api::read_proxy_info(resp.value().body);
    if (!parsed.ok()) return wrapped(core::api::parse_error(parsed.error));
    return proxy_info_to_node(*parsed.value);
}

// Ranks groups by their index in GLOBAL's member list. If that list is B, A and the map holds
// groups A, B and C, the ranks are A 1, B 0 and C the largest value, so the result is B, A, C.
// Without a GLOBAL entry, or with an empty list, the map's own order stays.
std::vector<ProxyGroup> order_groups(const ProxyMap& proxies) {
    std::unordered_map<std::string, std::uint64_t> position;
    if (auto global = proxies.find("GLOBAL"); global != proxies.end() && global->second.all) {
        const auto& members = *global->second.all;
        // A name listed twice keeps its later position.
        for (std::size_t i = 0; i < members.size(); ++i) position[members[i]] = i;
    }
    std::vector<ProxyGroup> groups;
    for (const auto& [key, info] : proxies)
        if (is_proxy_group(info.type)) groups.push_back(to_group(key, info));
    if (!position.empty() && groups.size() >= 2) {
        auto rank = [&](const ProxyGroup& g) {
            auto it = position.find(g.name);
            return it == position.end() ? std::numeric_limits<std::uint64_t>::max() : it->second;
        };
        // Groups missing from the list share one rank, so the sort has to be stable to keep them
        // in the order they were collected.
        std::stable_sort(groups.begin(), groups.end(),
                         [&](const ProxyGroup& a, const ProxyGroup& b) { return rank(a) < rank(b); });
    }
    return groups;
}

Result<std::vector<ProxyGroup>> get_proxy_groups() {
    auto proxies = CORE_MANAGER().api().get_proxies();
    if (!proxies.ok()) return wrapped(proxies.error());
    return order_groups(proxies.value());
}

// An unknown group is an error, but a known entry without a member list gives an empty result.
// Nodes come out in the order of the member list, and a member that has no entry in the map is
// skipped.
Result<std::vector<ProxyNode>> get_group_proxies(std::string_view group) {
    auto proxies = CORE_MANAGER().api().get_proxies();
    if (!proxies.ok()) return wrapped(proxies.error());
    const ProxyMap& map = proxies.value();
    auto entry = map.find(std::string(group));
    if (entry == map.end()) return AppError::internal(fmt::format("Group not found: {}", group));
    std::vector<ProxyNode> out;
    if (entry->second.all)
        for (const auto& member : *entry->second.all)
            if (auto it = map.find(member); it != map.end()) out.push_back(proxy_info_to_node(it->second));
    return out;
}

// The second log line is written only after the core has accepted the switch, so a lone
// "Selecting" line points to a failed call.
Status select_proxy(std::string_view group, std::string_view proxy) {
    CLOG_INFO("Selecting proxy: {} in group: {}", proxy, group);
    auto st = CORE_MANAGER().api().select_proxy(group, proxy);
    if (!st.ok()) return wrapped(st.error());
    CLOG_INFO("Proxy selected: {} in group: {}", proxy, group);
    return {};
}

// Cannot report an error to the caller: a failed test comes back as a delay of -1 under the same
// name.
DelayResult test_delay(std::string name, std::optional<std::string> url,
                       std::optional<std::uint32_t> timeout_ms) {
    const std::string test_url = url.value_or(std::string(kDefaultTestUrl));
    auto delay = CORE_MANAGER().api().test_delay(name, test_url, timeout_ms.value_or(kDefaultTimeoutMs));
    // The name is moved out only here, after the call above has finished reading it.
    return DelayResult{std::move(name), delay.ok() ? static_cast<std::int32_t>(delay.value()) : -1};
}

// A delay above zero counts as a success. With A 80, B -1 and D 30 the counts are 2 and 1, and the
// order becomes D, A, B.
DelaySummary summarise(std::vector<DelayResult> results) {
    DelaySummary s;
    for (const auto& r : results) {
        if (r.delay > 0)
            ++s.success_count;
        else
            ++s.failed_count;
    }
    if (results.size() >= 2) {
        std::stable_sort(results.begin(), results.end(), [](const DelayResult& a, const DelayResult& b) {
            const bool a_failed = a.delay == -1;
            const bool b_failed = b.delay == -1;
            // Reached when exactly one of the two failed: a goes first if b is the failed one. Two
            // failures compare as equal in the line below, which keeps the ordering consistent for
            // the sort and leaves them in their given order.
            if (a_failed != b_failed) return b_failed;
            return !a_failed && a.delay < b.delay;
        });
    }
    s.results = std::move(results);
    return s;
}

// Collects the names, starts one task per name, then waits for the tasks and summarises. Only a
// failure to fetch the proxy map is returned as an error; failed tests show up in the counts.
Result<DelaySummary> test_all_delay(std::optional<std::string> group, std::optional<std::string> url,
                                    std::optional<std::uint32_t> timeout_ms) {
    const std::string test_url = url.value_or(std::string(kDefaultTestUrl));
    const std::uint32_t timeout = timeout_ms.value_or(kDefaultTimeoutMs);
    const auto api = CORE_MANAGER().api();
    auto proxies = api.get_proxies();
    if (!proxies.ok()) return wrapped(proxies.error());

    std::vector<std::string> names;
    if (group) {
        // A group that is unknown or has no member list leaves the names empty, so the answer is
        // an empty summary and not an error.
        if (auto it = proxies.value().find(*group); it != proxies.value().end() && it->second.all)
            names = *it->second.all;
    } else {
        // Without a group, entries of a group kind are left out, so the remaining proxies are
        // tested once each and not again through their groups.
        for (const auto& [key, info] : proxies.value())
            if (!is_proxy_group(info.type)) names.push_back(key);
    }
    CLOG_INFO("Testing delay for {} proxies", names.size());

    // One task per name, all in flight at once; each owns its copies.
    std::vector<std::future<DelayResult>> pending;
    pending.reserve(names.size());
    for (auto& name : names) {
        // After this iteration the task's copy of the pointer is what keeps the promise alive. If
        // the task is destroyed without setting a value, the promise goes with it and the waiting
        // future throws instead of blocking for ever.
        auto promise = std::make_shared<std::promise<DelayResult>>();
        auto future = promise->get_future();
        try {
            // The lambda is mutable because it moves its own name into the result. The
            // init-capture empties the entry in names, which is not read again.
            platform::runtime::spawn([promise, api, name = std::move(name), test_url, timeout]() mutable {
                auto delay = api.test_delay(name, test_url, timeout);
                promise->set_value(
                    DelayResult{std::move(name), delay.ok() ? static_cast<std::int32_t>(delay.value()) : -1});
            });
        } catch (const std::exception&) {
            continue;  // the task could not be started: it gives no entry
        }
        pending.push_back(std::move(future));
    }

    std::vector<DelayResult> results;
    results.reserve(pending.size());
    // Futures are read in the order of the names, not in the order the tasks finish, so equal
    // delays keep a repeatable order after the stable sort. Each get() blocks until its task ends.
    for (auto& f : pending) {
        try {
            results.push_back(f.get());
        } catch (const std::exception&) {
            // A task that ended without a result (a broken promise) is dropped.
        }
    }
    DelaySummary summary = summarise(std::move(results));
    CLOG_INFO("Delay test completed: {} success, {} failed", summary.success_count, summary.failed_count);
    return summary;
}

std::vector<CommandRow> rows() {
    return {
        {"get_proxies", Mode::Task, [](Call&) { return respond(get_proxies()); }},
        {"get_proxy", Mode::Task,
         [](Call& c) {
             auto name = c.args.text("name");
             return respond(get_proxy(name));
         }},
        {"get_proxy_groups", Mode::Task, [](Call&) { return respond(get_proxy_groups()); }},
        {"get_group_proxies", Mode::Task,
         [](Call& c) {
             auto group = c.args.text("group");
             return respond(get_group_proxies(group));
         }},
        {"select_proxy", Mode::Task,
         [](Call& c) {
             auto group = c.args.text("group");
             auto proxy = c.args.text("proxy");
             return respond(select_proxy(group, proxy));
         }},
        {"test_delay", Mode::Task,
         [](Call& c) {
             auto name = c.args.text("name");
             auto url = c.args.opt_text("url");
             auto timeout = c.args.opt_u32("timeout");
             return Reply::resolve(Json(test_delay(std::move(name), std::move(url), timeout)));
         }},
        {"test_all_delay", Mode::Task,
         [](Call& c) {
             auto group = c.args.opt_text("group");
             auto url = c.args.opt_text("url");
             auto timeout = c.args.opt_u32("timeout");
             return respond(test_all_delay(std::move(group), std::move(url), timeout));
         }},
    };
}

}  // namespace corvessa::commands::proxy
