// The controller's answers read strictly: each case is one answer text and what the reader
// must make of it.
#include <gtest/gtest.h>

#include <limits>

#include "core/records.h"

namespace corvessa::core::api {
namespace {

// One row of a table: an answer text and whether the reader should accept it. A refused row that
// leaves `error_part` empty passes with any message, because searching for an empty string finds
// it at position 0.
struct Case {
    const char* name;
    const char* text;
    bool ok;
    const char* error_part = "";  // expected inside the reader's message
};

// Takes the outcome as plain values because the readers return different result types. The trace
// adds the row's name to a failure, and the EXPECT macros let the remaining rows still run.
void check(const Case& c, bool ok, const std::string& error) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok, c.ok) << error;
    if (!c.ok) {
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
}

// `history` may be empty but neither missing nor null. A listed key may appear once, while
// unlisted ones may repeat and hold values of any form. A delay of 0 or -0 is accepted, but -1 is
// refused with a message naming u32.
TEST(ControllerRecords, ProxiesAnswerTable) {
    const Case cases[] = {
        {"group with only name type now all and empty history",
         R"({"proxies":{"G":{"name":"G","type":"Selector","now":"a","all":["a"],"history":[]}}})", true},
        {"history missing", R"({"proxies":{"a":{"name":"a","type":"Shadowsocks"}}})", false,
         "missing field `history`"},
        {"history null", R"({"proxies":{"a":{"name":"a","type":"Shadowsocks","history":null}}})", false,
         "invalid type: null"},
        {"delay zero", R"({"proxies":{"a":{"name":"a","type":"Http","history":[{"time":"t","delay":0}]}}})",
         true},
        {"delay negative",
         R"({"proxies":{"a":{"name":"a","type":"Http","history":[{"time":"t","delay":-1}]}}})", false, "u32"},
        {"delay minus zero",
         R"({"proxies":{"a":{"name":"a","type":"Http","history":[{"time":"t","delay":-0}]}}})", true},
        {"delay fractional",
         R"({"proxies":{"a":{"name":"a","type":"Http","history":[{"time":"t","delay":1.5}]}}})", false,
         "floating point"},
        {"history entry without time",
         R"({"proxies":{"a":{"name":"a","type":"Http","history":[{"delay":3}]}}})", false,
         "missing field `time`"},
        {"listed key twice", R"({"proxies":{"a":{"name":"a","type":"Http","type":"Vmess","history":[]}}})",
         false, "duplicate field `type`"},
        {"unlisted keys of any form twice",
         R"({"proxies":{"a":{"name":"a","type":"Http","history":[],"x":{"y":[1]},"x":3}}})", true},
        {"no proxies key", R"({"message":"Unauthorized"})", false, "missing field `proxies`"},
        {"record is a string", R"({"proxies":{"a":"oops"}})", false, "struct ProxyInfo"},
        {"not json", "<html>", false, "parse error"},
    };
    for (const auto& c : cases) {
        auto r = read_proxies_response(c.text);
        check(c, r.ok(), r.error);
    }
}

// A repeated proxy name is not an error, unlike a repeated field inside one record. Here "n"
// occurs twice, first as "old" without `all`, then as "new" with an empty `all`, and the second
// record replaces the first.
TEST(ControllerRecords, ProxyFieldsAndLaterDuplicateNameWins) {
    auto r = read_proxies_response(
        R"({"proxies":{"G":{"name":"G","type":"URLTest","now":"a","all":null,"history":[{"time":"2024","delay":12}],)"
        R"("udp":true,"hidden":false,"icon":"i","extra":{}},"n":{"name":"old","type":"Http","history":[]},)"
        R"("n":{"name":"new","type":"Http","history":[],"all":[]}}})");
    ASSERT_TRUE(r.ok()) << r.error;
    const ProxyInfo& g = r.value->at("G");
    EXPECT_EQ(g.now, "a");
    EXPECT_FALSE(g.all.has_value());  // null reads as absent
    EXPECT_EQ(g.udp, true);
    EXPECT_FALSE(g.xudp.has_value());
    EXPECT_EQ(g.history, (std::vector<DelayHistory>{{"2024", 12}}));
    EXPECT_EQ(r.value->at("n").name, "new");
    ASSERT_TRUE(r.value->at("n").all.has_value());
    EXPECT_TRUE(r.value->at("n").all->empty());
}

// `size` may be -1, null or missing, but any other value must be a whole number within i32:
// 2147483648 is refused, being one more than the largest i32. The `rules` list itself may be empty
// but not null or missing.
TEST(ControllerRecords, RulesTable) {
    const Case cases[] = {
        {"size minus one", R"({"rules":[{"type":"Match","payload":"","proxy":"DIRECT","size":-1}]})", true},
        {"size missing", R"({"rules":[{"type":"Match","payload":"","proxy":"DIRECT"}]})", true},
        {"size null", R"({"rules":[{"type":"Match","payload":"","proxy":"DIRECT","size":null}]})", true},
        {"size fractional", R"({"rules":[{"type":"Match","payload":"","proxy":"DIRECT","size":1.5}]})", false,
         "i32"},
        {"size past i32", R"({"rules":[{"type":"Match","payload":"","proxy":"DIRECT","size":2147483648}]})",
         false, "i32"},
        {"proxy missing", R"({"rules":[{"type":"Match","payload":""}]})", false, "missing field `proxy`"},
        {"rules null", R"({"rules":null})", false, "invalid type: null"},
        {"rules empty", R"({"rules":[]})", true},
        {"refusal", R"({"message":"Unauthorized"})", false, "missing field `rules`"},
    };
    for (const auto& c : cases) {
        auto r = read_rules_response(c.text);
        check(c, r.ok(), r.error);
    }
    auto r = read_rules_response(R"({"rules":[{"type":"GeoIP","payload":"cn","proxy":"DIRECT","size":-1},)"
                                 R"({"type":"Match","payload":"","proxy":"Proxy"}]})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value->at(0).size, -1);
    EXPECT_FALSE(r.value->at(1).size.has_value());
    // The ordered JSON type keeps keys in the order they were inserted, so this compares key order
    // as well as values. An absent size is written out as null, not left out.
    EXPECT_EQ(nlohmann::ordered_json(r.value->at(1)).dump(),
              R"({"type":"Match","payload":"","proxy":"Proxy","size":null})");
}

std::string connections(const std::string& record) {
    return R"({"downloadTotal":10,"uploadTotal":5,"connections":[)" + record + "]}";
}
// A whole member, key included, with no comma at either end, because `record` puts the commas
// around it. It stands before `record`, which uses it as a default argument.
const std::string kMeta =
    R"("metadata":{"network":"tcp","type":"HTTP","sourceIP":"127.0.0.1","destinationIP":"127.0.0.1",)"
    R"("sourcePort":"50000","destinationPort":"443","host":"a.test","dnsMode":"normal","processPath":null})";
// `extra` must hold at least one member and no trailing comma: an empty one would leave a comma
// before the closing brace, and the text would stop being JSON.
std::string record(const std::string& extra, const std::string& meta = kMeta) {
    return R"({"id":"c1",)" + meta + R"(,"upload":1,"download":2,"start":"s","chains":["hk","Proxy"],)" +
           extra + "}";
}

TEST(ControllerRecords, ConnectionsTable) {
    const std::string rule = R"("rule":"Match","rulePayload":"")";
    // Columns are name, answer text and either "ok" or a part of the expected error. They are
    // std::string because many texts are built at run time, and because the test against "ok"
    // below must compare characters, not pointers.
    const std::string cases_text[][3] = {
        {"null list", R"({"downloadTotal":1,"uploadTotal":2,"connections":null})", "ok"},
        {"no list", R"({"downloadTotal":1,"uploadTotal":2})", "ok"},
        {"empty list", R"({"downloadTotal":1,"uploadTotal":2,"connections":[]})", "ok"},
        {"rulePayload missing", connections(record(R"("rule":"Match")")), "ok"},
        {"rule missing", connections(record(R"("rulePayload":"")")), "missing field `rule`"},
        {"host and dnsMode missing",
         connections(record(rule,
                            R"("metadata":{"network":"tcp","type":"HTTP","sourceIP":"","destinationIP":"",)"
                            R"("sourcePort":"1","destinationPort":"2"})")),
         "ok"},
        {"network missing",
         connections(record(rule,
                            R"("metadata":{"type":"HTTP","sourceIP":"","destinationIP":"","sourcePort":"1",)"
                            R"("destinationPort":"2"})")),
         "missing field `network`"},
        {"port as number",
         connections(record(rule,
                            R"("metadata":{"network":"tcp","type":"HTTP","sourceIP":"","destinationIP":"",)"
                            R"("sourcePort":"1","destinationPort":443})")),
         "invalid type: integer `443`"},
        {"upload negative", connections(R"({"id":"c","upload":-1})"), "u64"},
        {"id twice", connections(R"({"id":"a","id":"b"})"), "duplicate field `id`"},
        {"totals missing", R"({"uploadTotal":2})", "missing field `downloadTotal`"},
        {"list is an object", R"({"downloadTotal":1,"uploadTotal":2,"connections":{}})", "invalid type: map"},
    };
    for (const auto& c : cases_text) {
        SCOPED_TRACE(c[0]);
        // The rows for a negative `upload` and a doubled `id` use records that lack most fields,
        // yet expect the specific error. The reader therefore has to report a bad value when it
        // meets it, before it checks for missing fields.
        auto r = read_connections_response(c[1]);
        if (c[2] == "ok") {
            EXPECT_TRUE(r.ok()) << r.error;
        } else {
            EXPECT_FALSE(r.ok());
            EXPECT_NE(r.error.find(c[2]), std::string::npos) << r.error;
        }
    }
}

TEST(ControllerRecords, ConnectionValuesAndLimits) {
    // The list has two empty forms that must not merge: null leaves `connections` unset, while []
    // sets it to a list of length zero.
    auto none = read_connections_response(R"({"downloadTotal":1,"uploadTotal":2,"connections":null})");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value->connections.has_value());
    auto empty = read_connections_response(R"({"downloadTotal":1,"uploadTotal":2,"connections":[]})");
    ASSERT_TRUE(empty.ok());
    ASSERT_TRUE(empty.value->connections.has_value());
    EXPECT_TRUE(empty.value->connections->empty());

    auto r = read_connections_response(
        R"({"downloadTotal":18446744073709551615,"uploadTotal":0,"memory":7,"connections":[)" +
        record(R"("rule":"DomainSuffix","extra":[1,{"a":null}],"process":"curl")") + "]}");
    ASSERT_TRUE(r.ok()) << r.error;
    // 18446744073709551615 is 2^64 - 1, the largest u64. A reader that went through a signed
    // integer or a double could not return it exactly.
    EXPECT_EQ(r.value->download_total, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(r.value->memory, 7u);
    const Connection& c = r.value->connections->at(0);
    EXPECT_EQ(c.rule_payload, "");
    EXPECT_EQ(c.metadata.destination_port, "443");
    EXPECT_FALSE(c.metadata.process_path.has_value());
    EXPECT_EQ(c.chains, (std::vector<std::string>{"hk", "Proxy"}));

    EXPECT_FALSE(read_connections_response(connections(R"({"id":"c","upload":1.5})")).ok());
}

TEST(ControllerRecords, ConfigVersionAndDelayAnswers) {
    // No key of a configuration answer is required, so even an error body reads as success, with
    // `mixed_port` and `mode` unset. A caller cannot take ok() here as proof that a configuration
    // arrived.
    auto empty = read_config_response(R"({"message":"boom"})");
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty.value->mixed_port.has_value());
    EXPECT_FALSE(empty.value->mode.has_value());

    auto full = read_config_response(
        R"({"port":0,"mixed-port":7890,"allow-lan":false,"mode":"rule","log-level":"info","ipv6":true,"tun":{"enable":false}})");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full.value->mixed_port, 7890);
    EXPECT_EQ(full.value->port, 0);
    // 70000 is above 65535, the highest port number, and a negative port is refused too. One bad
    // port fails the whole answer instead of being dropped.
    EXPECT_FALSE(read_config_response(R"({"mixed-port":70000})").ok());
    EXPECT_FALSE(read_config_response(R"({"socks-port":-1})").ok());

    EXPECT_TRUE(read_version_response(R"({"meta":true,"version":"v1.19.2"})").ok());
    EXPECT_FALSE(read_version_response(R"({"meta":true})").ok());

    EXPECT_EQ(read_delay_response(R"({"delay":120})").value, 120u);
    EXPECT_FALSE(read_delay_response(R"({"delay":-5})").ok());
    EXPECT_FALSE(read_delay_response(R"({"delay":2.5})").ok());
}

}  // namespace
}  // namespace corvessa::core::api
