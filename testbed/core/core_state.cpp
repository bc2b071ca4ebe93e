/*
 * Keeps the state of the testbed core behind one mutex: settings, proxies and groups by name,
 * rules, hosts and the picks made in groups. A config is turned into entries by apply, and delay
 * results and picks then change those entries. Routing, delay lookups and the JSON views resolve a
 * group the same way, stepping from group to current member until a plain proxy is reached. Public
 * methods take the lock themselves, while the helpers they share take none and rely on the caller
 * holding it.
 */
#include "core_state.h"

#include <algorithm>
#include <chrono>
#include <random>

#include <fmt/format.h>

#include "log.h"

namespace corvessa::testbed::core {

namespace {

// Limit for each delay record; record drops the oldest results beyond it.
constexpr std::size_t kMaxHistory = 10;

// Types that carry no traffic: route turns them into a reject, and script_of answers with an error
// for them. Compatible and Pass count too, so a group that resolves to either one is rejected.
bool is_reject_like(const std::string& type) {
    return type == "Reject" || type == "RejectDrop" || type == "Compatible" || type == "Pass";
}

Entry builtin(const std::string& name, const std::string& type) {
    Entry e;
    e.name = name;
    e.type = type;
    e.proxy.name = name;
    e.proxy.type = type;
    e.proxy.udp = true;
    e.id = new_uuid(6);
    return e;
}

ojson history_json(const std::deque<HistoryEntry>& h) {
    ojson a = ojson::array();
    for (const auto& item : h) a.push_back(ojson{{"time", item.time}, {"delay", item.delay}});
    return a;
}

}  // namespace

// Draws 128 random bits and then overwrites the version and variant bits, so even a version 6 id
// holds no time. The version must fit in four bits. The generator is per thread, so callers need
// no lock for it.
std::string new_uuid(int version) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t hi = rng(), lo = rng();
    // Bits 12 to 15 of hi print as the first digit of the third group, so version 6 gives "6xxx".
    hi = (hi & ~0xF000ULL) | (static_cast<std::uint64_t>(version) << 12);
    // Forces the top two bits to 10, so the fourth group starts with 8, 9, a or b.
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    const std::string h = fmt::format("{:016x}{:016x}", hi, lo);
    return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4),
                       h.substr(20));
}

// Escapes the way Go's encoding/json does by default, so output matches a Go server byte for byte
// on these characters. They can only occur inside JSON strings, which is why replacing them in the
// finished text keeps it valid.
std::string render_json(const ojson& value) {
    const std::string raw = value.dump();
    std::string out;
    out.reserve(raw.size() + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
                 (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
            // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. Only the last byte differs,
            // and the index then skips the two bytes already consumed.
            out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    out += '\n';
    return out;
}

// Rebuilds entries, rules and hosts from the config in one locked step, so readers see either the
// old set or the new one. Picks have to be saved first, because the entries that hold them are
// cleared further down.
void CoreState::apply(const CoreConfig& config, bool with_general) {
    std::lock_guard lock(mu_);
    // Keep what the user picked: the real core restores selections from its cache on reload.
    for (const auto& [name, e] : entries_)
        if (e.group && !e.selected.empty()) saved_selection_[name] = e.selected;

    if (with_general) {
        general_ = config;
    } else {
        // Without with_general only the ports, allow_lan and bind_address survive; the rest, such
        // as mode and log level, comes from the new config.
        const CoreConfig old = general_;
        general_ = config;
        general_.port = old.port;
        general_.socks_port = old.socks_port;
        general_.redir_port = old.redir_port;
        general_.tproxy_port = old.tproxy_port;
        general_.mixed_port = old.mixed_port;
        general_.allow_lan = old.allow_lan;
        general_.bind_address = old.bind_address;
    }
    general_.external_controller.clear();  // the controller keeps its first address and secret
    general_.secret.clear();
    // These lists are kept in entries_ and rules_ instead, so general_ holds settings alone.
    general_.proxies.clear();
    general_.groups.clear();
    general_.rules.clear();

    entries_.clear();
    order_.clear();
    // The built-ins go in first and stay out of order_, so the generated GLOBAL group lists only
    // the two it names itself. A config proxy or group with the same name replaces the built-in
    // entry.
    for (const auto& [name, type] :
         std::vector<std::pair<std::string, std::string>>{{"DIRECT", "Direct"},
                                                          {"REJECT", "Reject"},
                                                          {"REJECT-DROP", "RejectDrop"},
                                                          {"COMPATIBLE", "Compatible"},
                                                          {"PASS", "Pass"}})
        entries_[name] = builtin(name, type);
    for (const auto& p : config.proxies) {
        Entry e;
        e.name = p.name;
        e.type = p.type;
        e.proxy = p;
        e.id = new_uuid(6);
        entries_[p.name] = e;
        order_.push_back(p.name);
    }
    bool user_global = false;
    for (const auto& g : config.groups) {
        Entry e;
        e.name = g.name;
        e.type = g.type;
        e.group = true;
        e.def = g;
        entries_[g.name] = e;
        order_.push_back(g.name);
        user_global = user_global || g.name == "GLOBAL";
    }
    // With proxies a and b and a group g, the members become DIRECT, REJECT, a, b, g. GLOBAL is
    // not in order_ here, so it doesn't list itself.
    if (!user_global) {
        Entry e;
        e.name = "GLOBAL";
        e.type = "Selector";
        e.group = true;
        e.def.name = "GLOBAL";
        e.def.type = "Selector";
        e.def.members = {"DIRECT", "REJECT"};
        e.def.members.insert(e.def.members.end(), order_.begin(), order_.end());
        e.selected = "COMPATIBLE";  // not a member, so the first member shows as "now"
        entries_["GLOBAL"] = e;
    }
    // A saved pick returns only if the new group still lists that member. Otherwise the group
    // keeps its default, which also filters out the COMPATIBLE placeholder saved from a generated
    // GLOBAL.
    for (auto& [name, e] : entries_) {
        if (!e.group) continue;
        auto it = saved_selection_.find(name);
        if (it != saved_selection_.end() &&
            std::find(e.def.members.begin(), e.def.members.end(), it->second) != e.def.members.end() &&
            (e.type == "Selector" || e.type == "URLTest" || e.type == "Fallback"))
            e.selected = it->second;
    }
    rules_ = config.rules;
    hosts_ = config.hosts;
    // A level that doesn't parse leaves the current log level alone.
    if (auto level = parse_log_level(config.log_level)) set_log_level(*level);
}

// Tests the members of the automatic groups using their scripted delays, without any network
// traffic. Results are recorded on the member, not on the group. Every member must exist in
// entries_, since at() throws for an unknown name.
void CoreState::run_health_checks() {
    std::lock_guard lock(mu_);
    for (auto& [name, g] : entries_) {
        if (!g.group || (g.type != "URLTest" && g.type != "Fallback" && g.type != "LoadBalance")) continue;
        std::optional<std::uint32_t> best;
        for (const auto& m : g.def.members) {
            auto script = script_of(m);
            // Anything but a fixed delay counts as 0, which record stores as a failure.
            const std::uint32_t delay = script && script->kind == DelayScript::Kind::Fixed ? script->ms : 0;
            record(entries_.at(m), g.def.test_url, delay);
            // Strictly less, so a tie keeps the earlier member: delays 120, 80, 80 choose the
            // second. If all members fail, auto_now keeps its previous value.
            if (delay > 0 && (!best || delay < *best)) {
                best = delay;
                g.auto_now = m;
            }
        }
    }
}

CoreConfig CoreState::general() const {
    std::lock_guard lock(mu_);
    return general_;
}

// Replaces the settings as a whole and leaves entries, rules and hosts untouched, so the caller
// must pass a complete set.
void CoreState::set_general(const CoreConfig& general) {
    std::lock_guard lock(mu_);
    general_ = general;
    if (auto level = parse_log_level(general.log_level)) set_log_level(*level);
}

// Picks the member a group currently uses. A selection counts only while it is in the member list,
// so an empty or outdated one falls through to the group's own choice. A group without members
// gives an empty string.
std::string CoreState::now_of(const Entry& g) const {
    const auto& members = g.def.members;
    auto has = [&](const std::string& n) {
        return std::find(members.begin(), members.end(), n) != members.end();
    };
    const std::string first = members.empty() ? std::string() : members.front();
    if (g.type == "Selector") return has(g.selected) ? g.selected : first;
    if (g.type == "URLTest") {
        if (has(g.selected)) return g.selected;
        // Until a health check has succeeded there is no measured winner, so the first member
        // stands in.
        return g.auto_now.empty() ? first : g.auto_now;
    }
    if (g.type == "Fallback") {
        if (has(g.selected)) return g.selected;
        // Takes the first live member in list order, whatever its delay. If the first is down and
        // the next two are alive, the second is used.
        for (const auto& m : members) {
            auto it = entries_.find(m);
            if (it != entries_.end() && it->second.main.alive) return m;
        }
        return first;
    }
    return first;  // LoadBalance and Relay route through their first member here
}

// Follows groups down to a plain proxy. The pointer refers into entries_, so it must not be used
// after the lock is released, as apply clears the map.
const Entry* CoreState::leaf_of(const std::string& name, std::vector<std::string>* chain) const {
    std::string current = name;
    // The limit ends the walk when groups contain each other; the result is then null, as for an
    // unknown name.
    for (int depth = 0; depth < 64; ++depth) {
        auto it = entries_.find(current);
        if (it == entries_.end()) return nullptr;
        // Inserting at the front puts the proxy first and the starting name last: a rule target
        // Auto that uses HK gives HK, Auto.
        if (chain != nullptr) chain->insert(chain->begin(), current);
        if (!it->second.group) return &it->second;
        current = now_of(it->second);
    }
    return nullptr;
}

std::optional<DelayScript> CoreState::script_of(const std::string& name) const {
    if (entries_.find(name) == entries_.end()) return std::nullopt;
    const Entry* leaf = leaf_of(name, nullptr);
    // The name exists, so a dead end or a reject-like proxy is reported as a failed test rather
    // than as an unknown name.
    if (leaf == nullptr || is_reject_like(leaf->type)) return DelayScript{DelayScript::Kind::Error, 0};
    return leaf->proxy.delay;
}

std::optional<DelayScript> CoreState::delay_script(const std::string& name) const {
    std::lock_guard lock(mu_);
    return script_of(name);
}

// Writes the same result to the overall record and to the one for this URL, which is created on
// first use. A delay of 0 means failure, so alive follows the latest test.
void CoreState::record(Entry& e, const std::string& url, std::uint32_t delay) {
    HistoryEntry h{rfc3339_nano(std::chrono::system_clock::now()), delay};
    for (DelayRecord* r : {&e.main, &e.extra[url]}) {
        r->alive = delay > 0;
        r->history.push_back(h);
        while (r->history.size() > kMaxHistory) r->history.pop_front();
    }
}

void CoreState::record_delay(const std::string& name, const std::string& url, std::uint32_t delay) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(name);
    if (it != entries_.end()) record(it->second, url, delay);
}

ojson CoreState::entry_json(const Entry& e) const {
    // The core writes these records from maps, so the keys come sorted.
    ojson extra = ojson::object();
    for (const auto& [url, r] : e.extra)
        extra[url] = ojson{{"alive", r.alive}, {"history", history_json(r.history)}};
    bool udp = e.proxy.udp;
    std::string now;
    if (e.group) {
        now = now_of(e);
        // A group's UDP support is that of the proxy it currently resolves to, and false if it
        // resolves to none.
        const Entry* leaf = leaf_of(e.name, nullptr);
        udp = leaf != nullptr && leaf->proxy.udp;
    }
    const bool tested = e.type == "URLTest" || e.type == "Fallback" || e.type == "LoadBalance";
    ojson all = ojson::array();
    for (const auto& m : e.def.members) all.push_back(m);
    if (e.type == "LoadBalance" && e.def.members.empty()) all = nullptr;

    // The keys below are added in alphabetical order, so a new one belongs at its sorted place.
    ojson o = ojson::object();
    if (e.group) o["all"] = all;
    o["alive"] = e.main.alive;
    o["dialer-proxy"] = e.proxy.dialer_proxy;
    if (tested) o["expectedStatus"] = e.def.expected_status;
    o["extra"] = extra;
    // Shows the pinned member, or an empty string when the group chooses for itself.
    if (e.type == "URLTest" || e.type == "Fallback") o["fixed"] = e.selected;
    if (e.group) o["hidden"] = e.def.hidden;
    o["history"] = history_json(e.main.history);
    if (e.group) o["icon"] = e.def.icon;
    if (!e.group) o["id"] = e.id;
    o["interface"] = e.proxy.interface_name;
    o["mptcp"] = e.proxy.mptcp;
    o["name"] = e.name;
    if (e.group && e.type != "LoadBalance" && e.type != "Relay") o["now"] = now;
    o["routing-mark"] = e.proxy.routing_mark;
    o["smux"] = e.proxy.smux;
    if (tested) o["testUrl"] = e.def.test_url;
    o["tfo"] = e.proxy.tfo;
    o["type"] = e.type;
    o["udp"] = udp;
    o["uot"] = false;
    o["xudp"] = e.proxy.xudp;
    return o;
}

ojson CoreState::proxies_json() const {
    std::lock_guard lock(mu_);
    ojson proxies = ojson::object();
    for (const auto& [name, e] : entries_) proxies[name] = entry_json(e);  // sorted by name
    return ojson{{"proxies", proxies}};
}

std::optional<ojson> CoreState::proxy_json(const std::string& name) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return entry_json(it->second);
}

// Sets the pick of a Selector, or pins a URLTest or Fallback group over its automatic choice.
// Nothing changes unless the result is Ok.
CoreState::SelectResult CoreState::select(const std::string& group, const std::string& member) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(group);
    if (it == entries_.end()) return SelectResult::NotFound;
    Entry& g = it->second;
    if (g.type != "Selector" && g.type != "URLTest" && g.type != "Fallback")
        return SelectResult::NotSelectable;
    if (std::find(g.def.members.begin(), g.def.members.end(), member) == g.def.members.end())
        return SelectResult::NoMember;
    g.selected = member;
    // Stored outside the entry as well, so apply can restore it after rebuilding.
    saved_selection_[group] = member;
    return SelectResult::Ok;
}

CoreState::UnfixResult CoreState::unfix(const std::string& group) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(group);
    if (it == entries_.end()) return UnfixResult::NotFound;
    if (it->second.type != "URLTest" && it->second.type != "Fallback") return UnfixResult::NotFixable;
    it->second.selected.clear();
    // Without this, the next apply would bring the old pin back.
    saved_selection_.erase(group);
    return UnfixResult::Ok;
}

ojson CoreState::rules_json() const {
    std::lock_guard lock(mu_);
    ojson list = ojson::array();
    for (const auto& r : rules_)
        list.push_back(
            ojson{{"type", r.type}, {"payload", r.payload}, {"proxy", r.target}, {"size", r.size}});
    return ojson{{"rules", list}};
}

// Picks the target by mode and resolves it to a proxy. Modes other than "global" and "rule" go to
// DIRECT, as does a destination that no rule matches; rule and payload are filled in only when a
// rule decides.
Route CoreState::route(const Destination& dst) const {
    std::lock_guard lock(mu_);
    Route route;
    std::string target = "DIRECT";
    if (general_.mode == "global") {
        target = "GLOBAL";
    } else if (general_.mode == "rule") {
        for (const auto& r : rules_) {
            // The first match wins, but a match whose target is PASS is skipped and the search
            // goes on with later rules.
            if (!rule_matches(r, dst) || r.target == "PASS") continue;
            target = r.target;
            route.rule = r.type;
            route.rule_payload = r.payload;
            break;
        }
    }
    const Entry* leaf = leaf_of(target, &route.chains);
    // A target that leads to no proxy is rejected rather than sent out directly.
    route.reject = leaf == nullptr || is_reject_like(leaf->type);
    return route;
}

// Lowers ASCII letters before the lookup, so Example.COM finds example.com; keys in hosts_ must be
// lower case to match. An empty result means the name has no entry.
std::string CoreState::host_address(const std::string& name) const {
    std::string key = name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::lock_guard lock(mu_);
    auto it = hosts_.find(key);
    return it == hosts_.end() ? std::string() : it->second;
}

}  // namespace corvessa::testbed::core
