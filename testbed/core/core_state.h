// What the running stand-in knows: proxies and groups with their selections and delay history,
// rules, mode, host table and the general settings the controller reports.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "rules.h"

namespace corvessa::testbed::core {

using ojson = nlohmann::ordered_json;

struct HistoryEntry {
    std::string time;
    std::uint32_t delay = 0;  // 0 records a failed test
};

struct DelayRecord {
    bool alive = true;
    std::deque<HistoryEntry> history;  // at most 10, oldest first
};

struct Entry {
    std::string name;
    std::string type;
    bool group = false;
    ProxyDef proxy;  // single proxies and built-ins
    GroupDef def;    // groups
    std::string id;
    std::string selected;  // Selector choice, or the fixed member of URLTest/Fallback
    std::string auto_now;  // URLTest: the fastest member of the last health check
    DelayRecord main;
    std::map<std::string, DelayRecord> extra;  // by test URL
};

// Where a connection goes: the proxies it passes through and the rule that sent it there.
struct Route {
    bool reject = false;
    std::vector<std::string> chains;  // innermost first: ["ss1", "Proxy"]
    std::string rule;                 // rule type, "" when no rule applied
    std::string rule_payload;
};

class CoreState {
public:
    // Replaces proxies, groups, rules, hosts, mode and log level. The general settings (ports,
    // LAN access) are taken only when `with_general` is set. Selections survive by name.
    void apply(const CoreConfig& config, bool with_general);

    // One health check of every URLTest, Fallback and LoadBalance group, as the core runs at start.
    void run_health_checks();

    CoreConfig general() const;
    void set_general(const CoreConfig& general);  // only the general fields are kept

    ojson proxies_json() const;
    std::optional<ojson> proxy_json(const std::string& name) const;

    enum class SelectResult { Ok, NotFound, NotSelectable, NoMember };
    SelectResult select(const std::string& group, const std::string& member);
    enum class UnfixResult { Ok, NotFound, NotFixable };
    UnfixResult unfix(const std::string& group);

    // The scripted answer for a delay test of `name` (resolved through group selections);
    // empty when the name is unknown.
    std::optional<DelayScript> delay_script(const std::string& name) const;
    void record_delay(const std::string& name, const std::string& url, std::uint32_t delay);

    ojson rules_json() const;
    Route route(const Destination& dst) const;
    // The host table's address for a name (lower-cased lookup); empty when it has none.
    std::string host_address(const std::string& name) const;

private:
    std::string now_of(const Entry& group) const;
    const Entry* leaf_of(const std::string& name, std::vector<std::string>* chain) const;
    std::optional<DelayScript> script_of(const std::string& name) const;
    ojson entry_json(const Entry& e) const;
    void record(Entry& e, const std::string& url, std::uint32_t delay);

    mutable std::mutex mu_;
    CoreConfig general_;
    std::map<std::string, Entry> entries_;
    std::vector<std::string> order_;  // proxies, then groups, in configuration order
    std::vector<RuleDef> rules_;
    std::map<std::string, std::string> hosts_;
    std::map<std::string, std::string> saved_selection_;  // what the core keeps in its cache
};

// Go's render.JSON: HTML characters escaped, a line break at the end.
std::string render_json(const ojson& value);
std::string new_uuid(int version);

}  // namespace corvessa::testbed::core
