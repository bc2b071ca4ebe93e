/*
 * Turns the controller's JSON answers into typed records. Each public reader gives read_text a
 * function for the root value; read_text parses the text, runs it and turns a failure into the
 * result's message. The record functions share one pattern: a RecordReader gets the list of known
 * keys, each() hands the members over one by one, and require() then names the mandatory keys.
 * Nested records use the same functions, so one bad value deep inside fails the whole answer.
 */
#include "core/records.h"

#include "core/strict_json.h"

namespace corvessa::core::api {

namespace {

using strict::RecordReader;
using strict::Value;

// As in the other records here, the closing else stands for the last key on the list. A key added
// to the list needs its own branch before that else, or its value would be read into the wrong
// field.
DelayHistory delay_history(const Value& v) {
    DelayHistory h;
    RecordReader r(v, "DelayHistory", {"time", "delay"});
    r.each([&](const std::string& k, const Value& x) {
        if (k == "time")
            h.time = strict::read_string(x);
        else
            h.delay = strict::read_u32(x);
    });
    r.require("time");
    r.require("delay");
    return h;
}

// Serves both a single-proxy answer, where it reads the root, and each entry of the proxies map.
ProxyInfo proxy_info(const Value& v) {
    ProxyInfo p;
    RecordReader r(v, "ProxyInfo",
                   {"name", "type", "udp", "xudp", "tfo", "history", "all", "now", "hidden", "icon"});
    r.each([&](const std::string& k, const Value& x) {
        if (k == "name")
            p.name = strict::read_string(x);
        else if (k == "type")
            p.type = strict::read_string(x);
        else if (k == "udp")
            p.udp = strict::read_optional<bool>(x, strict::read_bool);
        else if (k == "xudp")
            p.xudp = strict::read_optional<bool>(x, strict::read_bool);
        else if (k == "tfo")
            p.tfo = strict::read_optional<bool>(x, strict::read_bool);
        else if (k == "history") {
            // Tested first so that a value of another kind is an error and not an empty history.
            if (x.kind != Value::Kind::Array) strict::invalid_type(x, "a sequence");
            for (const Value& item : x.items) p.history.push_back(delay_history(item));
        } else if (k == "all")
            p.all = strict::read_optional<std::vector<std::string>>(x, strict::read_string_list);
        else if (k == "now")
            p.now = strict::read_optional<std::string>(x, strict::read_string);
        else if (k == "hidden")
            p.hidden = strict::read_optional<bool>(x, strict::read_bool);
        else
            p.icon = strict::read_optional<std::string>(x, strict::read_string);
    });
    // The other seven keys may be missing and then leave their fields as constructed. The history
    // must be there but may be an empty array.
    r.require("name");
    r.require("type");
    r.require("history");
    return p;
}

// Only `size` may be missing; it is also the one field read as optional.
Rule rule(const Value& v) {
    Rule out;
    RecordReader r(v, "Rule", {"type", "payload", "proxy", "size"});
    r.each([&](const std::string& k, const Value& x) {
        if (k == "type")
            out.type = strict::read_string(x);
        else if (k == "payload")
            out.payload = strict::read_string(x);
        else if (k == "proxy")
            out.proxy = strict::read_string(x);
        else
            out.size = strict::read_optional<std::int32_t>(x, strict::read_i32);
    });
    r.require("type");
    r.require("payload");
    r.require("proxy");
    return out;
}

// Maps the camel-case JSON keys to the snake-case fields. The ports are read as strings, like the
// addresses, so a bare JSON number does not fit there.
ConnectionMetadata metadata(const Value& v) {
    ConnectionMetadata m;
    RecordReader r(v, "ConnectionMetadata",
                   {"network", "type", "sourceIP", "destinationIP", "sourcePort", "destinationPort", "host",
                    "dnsMode", "processPath", "process", "specialProxy"});
    r.each([&](const std::string& k, const Value& x) {
        if (k == "network")
            m.network = strict::read_string(x);
        else if (k == "type")
            m.type = strict::read_string(x);
        else if (k == "sourceIP")
            m.source_ip = strict::read_string(x);
        else if (k == "destinationIP")
            m.destination_ip = strict::read_string(x);
        else if (k == "sourcePort")
            m.source_port = strict::read_string(x);
        else if (k == "destinationPort")
            m.destination_port = strict::read_string(x);
        else if (k == "host")
            m.host = strict::read_string(x);
        else if (k == "dnsMode")
            m.dns_mode = strict::read_string(x);
        else if (k == "processPath")
            m.process_path = strict::read_optional<std::string>(x, strict::read_string);
        else if (k == "process")
            m.process = strict::read_optional<std::string>(x, strict::read_string);
        else
            m.special_proxy = strict::read_optional<std::string>(x, strict::read_string);
    });
    // The five keys not listed may be missing. Of these, host and dnsMode are read as plain
    // strings: absent they keep the field's initial value, but when present they must hold a
    // string.
    for (auto key : {"network", "type", "sourceIP", "destinationIP", "sourcePort", "destinationPort"})
        r.require(key);
    return m;
}

// The metadata is read in place by its own function, whose errors pass straight through this one.
Connection connection(const Value& v) {
    Connection c;
    RecordReader r(v, "Connection",
                   {"id", "metadata", "upload", "download", "start", "chains", "rule", "rulePayload"});
    r.each([&](const std::string& k, const Value& x) {
        if (k == "id")
            c.id = strict::read_string(x);
        else if (k == "metadata")
            c.metadata = metadata(x);
        else if (k == "upload")
            c.upload = strict::read_u64(x);
        else if (k == "download")
            c.download = strict::read_u64(x);
        else if (k == "start")
            c.start = strict::read_string(x);
        else if (k == "chains")
            c.chains = strict::read_string_list(x);
        else if (k == "rule")
            c.rule = strict::read_string(x);
        else
            c.rule_payload = strict::read_string(x);
    });
    // Names seven of the eight keys: only rulePayload may be missing, and when present it is still
    // read as a plain string.
    for (auto key : {"id", "metadata", "upload", "download", "start", "chains", "rule"}) r.require(key);
    return c;
}

// Parses the text and runs `read` on the root; every failure becomes the result's message.
template <class T, class F>
ReadResult<T> read_text(std::string_view text, F&& read) {
    ReadResult<T> out;
    Value root;
    // Text that is not valid JSON stops here, before any record function runs.
    if (auto err = strict::parse(text, root)) {
        out.error = std::move(*err);
        return out;
    }
    // Only ReadError becomes a message; another exception, such as a failed allocation, goes on to
    // the caller.
    try {
        // Assigned only when `read` returns, so a failure halfway leaves the value as constructed
        // and never half filled. Callers must still look at the error first, since an untouched
        // value can pass for a real one: a delay, for example, is just a number.
        out.value = read(root);
    } catch (const strict::ReadError& e) {
        out.error = e.message;
    }
    return out;
}

}  // namespace

// Also the least an answer can hold: a version alone is enough, with premium and meta left unset.
ReadResult<VersionResponse> read_version_response(std::string_view text) {
    return read_text<VersionResponse>(text, [](const Value& v) {
        VersionResponse out;
        RecordReader r(v, "VersionResponse", {"version", "premium", "meta"});
        r.each([&](const std::string& k, const Value& x) {
            if (k == "version")
                out.version = strict::read_string(x);
            else if (k == "premium")
                out.premium = strict::read_optional<bool>(x, strict::read_bool);
            else
                out.meta = strict::read_optional<bool>(x, strict::read_bool);
        });
        r.require("version");
        return out;
    });
}

// Has no mandatory key, so an empty object is a valid answer with each field unset. A caller must
// therefore handle a missing port or mode itself.
ReadResult<ConfigResponse> read_config_response(std::string_view text) {
    return read_text<ConfigResponse>(text, [](const Value& v) {
        ConfigResponse c;
        RecordReader r(v, "ConfigResponse",
                       {"port", "socks-port", "redir-port", "tproxy-port", "mixed-port", "allow-lan",
                        "bind-address", "mode", "log-level", "ipv6"});
        // These three helpers pair an optional type with its reader, so that a branch below only
        // picks the field. The helper has to match the field's type; a port field is 16 bits wide
        // and holds 0 to 65535.
        auto u16 = [](const Value& x) { return strict::read_optional<std::uint16_t>(x, strict::read_u16); };
        auto text_of = [](const Value& x) {
            return strict::read_optional<std::string>(x, strict::read_string);
        };
        auto flag = [](const Value& x) { return strict::read_optional<bool>(x, strict::read_bool); };
        r.each([&](const std::string& k, const Value& x) {
            if (k == "port")
                c.port = u16(x);
            else if (k == "socks-port")
                c.socks_port = u16(x);
            else if (k == "redir-port")
                c.redir_port = u16(x);
            else if (k == "tproxy-port")
                c.tproxy_port = u16(x);
            else if (k == "mixed-port")
                c.mixed_port = u16(x);
            else if (k == "allow-lan")
                c.allow_lan = flag(x);
            else if (k == "bind-address")
                c.bind_address = text_of(x);
            else if (k == "mode")
                c.mode = text_of(x);
            else if (k == "log-level")
                c.log_level = text_of(x);
            else
                c.ipv6 = flag(x);
        });
        return c;
    });
}

// The map is keyed by the member's name in the JSON object. The record's own "name" is read as
// well, but the two are not compared.
ReadResult<ProxyMap> read_proxies_response(std::string_view text) {
    return read_text<ProxyMap>(text, [](const Value& v) {
        ProxyMap map;
        RecordReader r(v, "ProxiesResponse", {"proxies"});
        // The key goes unnamed because the list holds just one, so whatever arrives here is the
        // value of "proxies".
        r.each([&](const std::string&, const Value& x) {
            // Without this test a value of another kind would not be reported as the wrong type.
            // An empty object passes and gives an empty map.
            if (x.kind != Value::Kind::Object) strict::invalid_type(x, "a map");
            // Should the key be handed over twice, the later object replaces the earlier one whole
            // instead of mixing its proxies in.
            map.clear();
            // A name given twice keeps the later record.
            for (const auto& [name, rec] : x.members) map.insert_or_assign(name, proxy_info(rec));
        });
        r.require("proxies");
        return map;
    });
}

// Here the root is the record itself, with no wrapping key as in the proxies answer.
ReadResult<ProxyInfo> read_proxy_info(std::string_view text) {
    return read_text<ProxyInfo>(text, [](const Value& v) { return proxy_info(v); });
}

// Unwraps the one number: {"delay": 120} gives 120.
ReadResult<std::uint32_t> read_delay_response(std::string_view text) {
    return read_text<std::uint32_t>(text, [](const Value& v) {
        std::uint32_t delay = 0;
        RecordReader r(v, "DelayResponse", {"delay"});
        r.each([&](const std::string&, const Value& x) { delay = strict::read_u32(x); });
        // Tells a missing key from a real number; without it the initial 0 would be returned as if
        // it had been measured.
        r.require("delay");
        return delay;
    });
}

// Three cases are kept apart for the list: null clears it to unset, an empty array gives a list
// with no entries, and a missing key leaves the field as constructed. The null test has to come
// before the array test, which would refuse null.
ReadResult<ConnectionsResponse> read_connections_response(std::string_view text) {
    return read_text<ConnectionsResponse>(text, [](const Value& v) {
        ConnectionsResponse out;
        RecordReader r(v, "ConnectionsResponse", {"downloadTotal", "uploadTotal", "connections", "memory"});
        r.each([&](const std::string& k, const Value& x) {
            if (k == "downloadTotal")
                out.download_total = strict::read_u64(x);
            else if (k == "uploadTotal")
                out.upload_total = strict::read_u64(x);
            else if (k == "memory")
                out.memory = strict::read_optional<std::uint64_t>(x, strict::read_u64);
            else if (x.is_null())
                out.connections.reset();
            else {
                if (x.kind != Value::Kind::Array) strict::invalid_type(x, "a sequence");
                // Filled apart and moved in when complete, with room reserved once, since the
                // number of items is known.
                std::vector<Connection> list;
                list.reserve(x.items.size());
                for (const Value& item : x.items) list.push_back(connection(item));
                out.connections = std::move(list);
            }
        });
        // Both totals are mandatory even when there is no connection; memory and connections are
        // not.
        r.require("downloadTotal");
        r.require("uploadTotal");
        return out;
    });
}

// Keeps the rules in the order of the array. One malformed entry fails the whole list rather than
// being left out, so positions in the result match those in the answer.
ReadResult<std::vector<Rule>> read_rules_response(std::string_view text) {
    return read_text<std::vector<Rule>>(text, [](const Value& v) {
        std::vector<Rule> rules;
        RecordReader r(v, "RulesResponse", {"rules"});
        r.each([&](const std::string&, const Value& x) {
            if (x.kind != Value::Kind::Array) strict::invalid_type(x, "a sequence");
            for (const Value& item : x.items) rules.push_back(rule(item));
        });
        // An answer without the key is an error, while an empty array is a valid list of no rules.
        r.require("rules");
        return rules;
    });
}

// Writes the same key names that rule() reads, in a fixed order. A rule without a size gets an
// explicit null, so the key is there for each rule.
void to_json(nlohmann::ordered_json& j, const Rule& r) {
    j = nlohmann::ordered_json::object();
    j["type"] = r.type;
    j["payload"] = r.payload;
    j["proxy"] = r.proxy;
    j["size"] = r.size ? nlohmann::ordered_json(*r.size) : nlohmann::ordered_json(nullptr);
}

}  // namespace corvessa::core::api
