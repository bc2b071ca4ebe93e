/*
 * Turns the YAML text of a configuration into a CoreConfig, or into one error message.
 * parse_config builds a node tree and hands it to build, which reads the general settings first,
 * then proxies, groups, rules and scripted faults. Helpers report a bad value by throwing Error,
 * which parse_config catches, so a caller gets a full configuration or none. The order in build
 * matters: group members and rule targets are checked against the names collected from the proxy
 * and group lists.
 */
#include "config.h"

#include <functional>
#include <set>

#include <fmt/format.h>

#include "log.h"
#include "utils/yaml.h"

namespace corvessa::testbed::core {

namespace yaml = corvessa::utils::yaml;

namespace {

// Carries a message from a nested helper straight up to parse_config. It has no std::exception
// base, so a handler for that type would not catch it.
struct Error {
    std::string text;
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string> scalar_text(const yaml::Node* n) {
    if (n == nullptr || !n->is_scalar()) return std::nullopt;
    return n->text();
}

// A missing key and a null value both give def. Anything else must have resolved to an integer, so
// a quoted "7890", which is a string, is refused while a plain 7890 passes.
std::int64_t get_int(const yaml::Node& doc, std::string_view key, std::int64_t def) {
    const yaml::Node* n = doc.find(key);
    if (n == nullptr || n->is_null()) return def;
    auto v = n->as_int();
    if (!v) throw Error{fmt::format("{}: cannot unmarshal {} into int", key, n->text())};
    return *v;
}

bool get_bool(const yaml::Node& doc, std::string_view key, bool def) {
    const yaml::Node* n = doc.find(key);
    if (n == nullptr || n->is_null()) return def;
    auto v = n->as_bool();
    if (!v) throw Error{fmt::format("{}: cannot unmarshal {} into bool", key, n->text())};
    return *v;
}

// More lenient than get_int and get_bool: a scalar of whatever type will do and its text is
// returned as written, so a plain 1234 as the secret becomes "1234". A sequence or a mapping
// throws.
std::string get_string(const yaml::Node& doc, std::string_view key, std::string def) {
    const yaml::Node* n = doc.find(key);
    if (n == nullptr || n->is_null()) return def;
    if (!n->is_scalar()) throw Error{fmt::format("{}: expected a text", key)};
    return n->text();
}

// Recurses through the tree and keeps the resolved type of a scalar: a plain true becomes a JSON
// boolean, a quoted "true" a JSON string.
nlohmann::json to_json(const yaml::Node& n) {
    switch (n.kind()) {
        case yaml::NodeKind::Null:
            return nullptr;
        case yaml::NodeKind::Scalar:
            switch (n.scalar_type()) {
                case yaml::ScalarType::Null:
                    return nullptr;
                case yaml::ScalarType::Bool:
                    return *n.as_bool();
                case yaml::ScalarType::Int:
                    return *n.as_int();
                case yaml::ScalarType::Float:
                    return *n.as_double();
                case yaml::ScalarType::String:
                    return n.text();
            }
            return n.text();
        case yaml::NodeKind::Sequence: {
            nlohmann::json a = nlohmann::json::array();
            for (const auto& item : n.items()) a.push_back(to_json(item));
            return a;
        }
        case yaml::NodeKind::Mapping: {
            nlohmann::json o = nlohmann::json::object();
            for (const auto& [k, v] : n.entries()) o[k] = to_json(v);
            return o;
        }
    }
    return nullptr;
}

// The match is exact, case included, and an unknown word gives nullopt, which parse_proxy turns
// into an error. std::less<> lets the map be searched with the string_view itself.
std::optional<std::string> proxy_type_word(std::string_view config_type) {
    static const std::map<std::string, std::string, std::less<>> kTypes = {
        {"ss", "Shadowsocks"},
        {"ssr", "ShadowsocksR"},
        {"snell", "Snell"},
        {"socks5", "Socks5"},
        {"http", "Http"},
        {"vmess", "Vmess"},
        {"vless", "Vless"},
        {"trojan", "Trojan"},
        {"hysteria", "Hysteria"},
        {"hysteria2", "Hysteria2"},
        {"wireguard", "WireGuard"},
        {"tuic", "Tuic"},
        {"ssh", "Ssh"},
        {"mieru", "Mieru"},
        {"direct", "Direct"},
        {"dns", "Dns"},
    };
    auto it = kTypes.find(config_type);
    if (it == kTypes.end()) return std::nullopt;
    return it->second;
}

// parse_group compares these returned words to pick the groups that carry test settings, so a
// changed spelling has to be changed there too.
std::optional<std::string> group_type_word(std::string_view config_type) {
    if (config_type == "select") return "Selector";
    if (config_type == "url-test") return "URLTest";
    if (config_type == "fallback") return "Fallback";
    if (config_type == "load-balance") return "LoadBalance";
    if (config_type == "relay") return "Relay";
    return std::nullopt;
}

DelayScript parse_delay(const yaml::Node* n, const std::string& proxy) {
    if (n == nullptr || n->is_null()) return {};
    // as_int() answers for Int scalars only, so x-delay: 80 gives a fixed 80 ms, while 70000 and a
    // quoted "80" both fall through to the error below.
    if (auto ms = n->as_int(); ms && *ms >= 0 && *ms <= 65535)
        return {DelayScript::Kind::Fixed, static_cast<std::uint32_t>(*ms)};
    if (n->is_scalar() && n->text() == "timeout") return {DelayScript::Kind::Timeout, 0};
    if (n->is_scalar() && n->text() == "error") return {DelayScript::Kind::Error, 0};
    throw Error{fmt::format("proxy {}: x-delay must be 0..65535, \"timeout\" or \"error\"", proxy)};
}

ProxyDef parse_proxy(const yaml::Node& n, std::size_t index) {
    if (!n.is_mapping()) throw Error{fmt::format("proxy {}: not a mapping", index)};
    ProxyDef p;
    auto name = scalar_text(n.find("name"));
    if (!name || name->empty()) throw Error{fmt::format("proxy {}: missing name", index)};
    p.name = *name;
    const std::string type = get_string(n, "type", "");
    auto word = proxy_type_word(type);
    if (!word) throw Error{fmt::format("proxy {}: unsupport proxy type: {}", index, type)};
    p.type = *word;
    // The default depends on p.type, so the type has to be set before this line: without a udp
    // key, direct and dns get true and ss gets false.
    p.udp = get_bool(n, "udp", p.type == "Direct" || p.type == "Dns");
    p.xudp = get_bool(n, "xudp", false);
    p.tfo = get_bool(n, "tfo", false);
    p.mptcp = get_bool(n, "mptcp", false);
    if (const yaml::Node* smux = n.find("smux"); smux != nullptr && smux->is_mapping())
        p.smux = get_bool(*smux, "enabled", false);
    p.interface_name = get_string(n, "interface-name", "");
    p.dialer_proxy = get_string(n, "dialer-proxy", "");
    p.routing_mark = get_int(n, "routing-mark", 0);
    p.delay = parse_delay(n.find("x-delay"), p.name);
    return p;
}

GroupDef parse_group(const yaml::Node& n, std::size_t index) {
    if (!n.is_mapping()) throw Error{fmt::format("proxy group {}: not a mapping", index)};
    GroupDef g;
    auto name = scalar_text(n.find("name"));
    if (!name || name->empty()) throw Error{fmt::format("proxy group {}: missing name", index)};
    g.name = *name;
    const std::string type = get_string(n, "type", "");
    auto word = group_type_word(type);
    if (!word) throw Error{fmt::format("proxy group[{}]: unsupported type: {}", g.name, type)};
    g.type = *word;
    const yaml::Node* members = n.find("proxies");
    const yaml::Node* use = n.find("use");
    // A use key satisfies this check by its mere presence and its contents are not read, so a
    // group with only use ends up with an empty member list.
    if ((members == nullptr || !members->is_sequence()) && use == nullptr)
        throw Error{fmt::format("proxy group[{}]: `use` or `proxies` missing", g.name)};
    if (members != nullptr && members->is_sequence())
        for (const auto& m : members->items())
            if (m.is_scalar()) g.members.push_back(m.text());
    g.hidden = get_bool(n, "hidden", false);
    g.icon = get_string(n, "icon", "");
    // Selector and Relay groups keep an empty test_url and the "*" default, even if the file gives
    // url or expected-status for them.
    if (g.type == "URLTest" || g.type == "Fallback" || g.type == "LoadBalance") {
        g.test_url = get_string(n, "url", "https://www.gstatic.com/generate_204");
        g.expected_status = get_string(n, "expected-status", "*");
    }
    return g;
}

// Depth-first search with three states, where 0 means not seen yet. With A holding B and B holding
// A, visiting B meets A in state 1 and throws with [B A]. A group reached by two separate paths is
// in state 2 the second time, which is no loop. by_name keeps pointers into groups, so the vector
// must not change during the search.
void check_group_loops(const std::vector<GroupDef>& groups) {
    std::map<std::string, const GroupDef*> by_name;
    for (const auto& g : groups) by_name[g.name] = &g;
    std::map<std::string, int> state;  // 1 visiting, 2 done
    std::function<void(const GroupDef&)> visit = [&](const GroupDef& g) {
        state[g.name] = 1;
        for (const auto& m : g.members) {
            auto it = by_name.find(m);
            if (it == by_name.end()) continue;
            if (state[m] == 1)
                throw Error{
                    fmt::format("loop is detected in ProxyGroup, please check following ProxyGroups: [{} {}]",
                                g.name, m)};
            if (state[m] == 0) visit(*it->second);
        }
        state[g.name] = 2;
    };
    for (const auto& g : groups)
        if (state[g.name] == 0) visit(g);
}

// The two waits go through get_int and throw on a wrong type, while exit-code and crash-after-ms
// are ignored unless they are integers. Those two stay empty when not given, which keeps an exit
// code of 0 distinct from no exit code.
void parse_faults(const yaml::Node& doc, Faults& f) {
    const yaml::Node* n = doc.find("x-standin");
    if (n == nullptr || !n->is_mapping()) return;
    if (const yaml::Node* v = n->find("exit-code"); v != nullptr && v->as_int())
        f.exit_code = static_cast<int>(*v->as_int());
    f.controller_delay_ms = static_cast<std::uint32_t>(get_int(*n, "controller-delay-ms", 0));
    f.reply_delay_ms = static_cast<std::uint32_t>(get_int(*n, "reply-delay-ms", 0));
    if (const yaml::Node* v = n->find("crash-after-ms"); v != nullptr && v->as_int())
        f.crash_after_ms = static_cast<std::uint32_t>(*v->as_int());
}

CoreConfig build(const yaml::Node& doc, const std::filesystem::path& home) {
    if (!doc.is_mapping()) throw Error{"configuration is not a mapping"};
    CoreConfig c;
    c.external_controller = get_string(doc, "external-controller", "");
    c.secret = get_string(doc, "secret", "");
    c.port = get_int(doc, "port", 0);
    c.socks_port = get_int(doc, "socks-port", 0);
    c.redir_port = get_int(doc, "redir-port", 0);
    c.tproxy_port = get_int(doc, "tproxy-port", 0);
    c.mixed_port = get_int(doc, "mixed-port", 0);
    c.allow_lan = get_bool(doc, "allow-lan", false);
    c.bind_address = get_string(doc, "bind-address", "*");
    auto mode = normalise_mode(get_string(doc, "mode", "rule"));
    if (!mode) throw Error{fmt::format("invalid mode: {}", get_string(doc, "mode", ""))};
    c.mode = *mode;
    auto level = parse_log_level(get_string(doc, "log-level", "info"));
    if (!level) throw Error{fmt::format("invalid log-level: {}", get_string(doc, "log-level", ""))};
    c.log_level = std::string(log_level_name(*level));
    c.ipv6 = get_bool(doc, "ipv6", true);
    c.unified_delay = get_bool(doc, "unified-delay", false);
    if (const yaml::Node* tun = doc.find("tun"); tun != nullptr && tun->is_mapping()) c.tun = to_json(*tun);
    if (const yaml::Node* hosts = doc.find("hosts"); hosts != nullptr && hosts->is_mapping()) {
        // Names are stored in lower case, so a lookup has to lower its name too. A list
        // contributes its first item only: [a, b] stores a. Empty lists and other shapes are
        // passed over.
        for (const auto& [name, value] : hosts->entries()) {
            if (value.is_scalar())
                c.hosts[lower(name)] = value.text();
            else if (value.is_sequence() && !value.items().empty() && value.items()[0].is_scalar())
                c.hosts[lower(name)] = value.items()[0].text();
        }
    }

    // Holds only the built-in names until both lists are read. User names are gathered in
    // user_names, which proxies and groups share, so a group named like a proxy is a duplicate.
    std::set<std::string> names = {"DIRECT", "REJECT", "REJECT-DROP", "COMPATIBLE", "PASS", "GLOBAL"};
    std::set<std::string> user_names;
    if (const yaml::Node* proxies = doc.find("proxies"); proxies != nullptr && proxies->is_sequence()) {
        std::size_t i = 0;
        for (const auto& p : proxies->items()) {
            ProxyDef def = parse_proxy(p, i++);
            if (!user_names.insert(def.name).second || names.count(def.name) != 0)
                throw Error{fmt::format("proxy {} is the duplicate name", def.name)};
            c.proxies.push_back(std::move(def));
        }
    }
    if (const yaml::Node* groups = doc.find("proxy-groups"); groups != nullptr && groups->is_sequence()) {
        std::size_t i = 0;
        for (const auto& g : groups->items()) {
            GroupDef def = parse_group(g, i++);
            if (!user_names.insert(def.name).second)
                throw Error{fmt::format("ProxyGroup {}: the duplicate name", def.name)};
            c.groups.push_back(std::move(def));
        }
    }
    // Merged only after both lists, because a group may name a group that stands later in the
    // file. The members are checked in a loop of their own for the same reason.
    names.insert(user_names.begin(), user_names.end());
    for (const auto& g : c.groups)
        for (const auto& m : g.members)
            if (names.count(m) == 0) throw Error{fmt::format("proxy group[{}]: '{}' not found", g.name, m)};
    check_group_loops(c.groups);

    if (const yaml::Node* rules = doc.find("rules"); rules != nullptr && rules->is_sequence()) {
        std::size_t i = 0;
        // By now names holds built-ins, proxies and groups, so the predicate accepts all three as
        // a rule's target.
        auto is_target = [&](const std::string& n) { return names.count(n) != 0; };
        for (const auto& r : rules->items()) {
            const std::size_t index = i++;
            if (!r.is_scalar()) throw Error{fmt::format("rules[{}]: not a text", index)};
            auto parsed = parse_rule(r.text(), index, is_target, home);
            if (auto* err = std::get_if<std::string>(&parsed)) throw Error{*err};
            c.rules.push_back(std::get<RuleDef>(std::move(parsed)));
        }
    }
    parse_faults(doc, c.faults);
    return c;
}

}  // namespace

// Used for the configuration file and for PATCH /configs alike, so both accept the same spellings,
// such as "Global" for "global".
std::optional<std::string> normalise_mode(std::string_view text) {
    std::string m = lower(text);
    if (m == "rule" || m == "global" || m == "direct") return m;
    return std::nullopt;
}

// The default ParseOptions let a repeated key through, and find() then takes its first occurrence.
// An empty text parses to a null node, so build refuses it as not being a mapping.
ParseOutcome parse_config(std::string_view text, const std::filesystem::path& home) {
    auto doc = yaml::parse(text);
    if (!doc.ok()) return {std::nullopt, doc.error().display()};
    try {
        return {build(doc.value(), home), {}};
    } catch (const Error& e) {
        return {std::nullopt, e.text};
    }
}

}  // namespace corvessa::testbed::core
