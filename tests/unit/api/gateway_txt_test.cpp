// The TXT gateway configuration: what a record may carry, the 300-second cache in the
// application-data metadata, and the resolver race against a DNS server and a DNS-over-HTTPS
// endpoint of the stand-in on 127.0.0.1.
#include <gtest/gtest.h>

#include "api/gateway_dns.h"
#include "api/gateway_txt.h"
#include "discovery_support.h"
#include "dns_responder.h"
#include "state/file.h"

namespace corvessa::api::gateway {
namespace {

using discovery_testing::Json;
using models::config::CustDomain;

// Records carry their JSON as Base64, so the payloads in these tests stay readable in the source
// and are wrapped here.
std::string b64(const std::string& text) {
    return utils::base64::encode(text);
}

// `kItem` and `kDomain` are the same domain as JSON and as the parsed value, and must be changed
// together. The JSON leaves out `open_not_safe`, which reads as false.
const std::string kItem = R"({"status": true, "ip_domain": "ip.example", "domain": "https://d.example"})";
const CustDomain kDomain{true, "ip.example", "https://d.example", false};

// A record is a list of character-strings that are joined before decoding, hence the nested
// braces: `{{a, b}}` is one record in two pieces, `{{a}, {b}}` is two records.
TEST(GatewayTxtRecords, WhatARecordContributes) {
    const std::string payload = b64(R"({"platform_gateway_url": ["https://gw.example"]})");
    struct Case {
        const char* what;
        std::vector<TxtRecord> records;
        TxtGatewayConfig expected;
    };
    // Expected values list custom domains first, then gateway URLs. Two kinds of bad input are
    // kept apart: an item of the right types that is off or has a blank field is dropped alone,
    // while a wrong type, a repeated key or trailing text discards the whole record, including
    // gateway URLs that were fine. The array form of an item is read as status, `ip_domain`,
    // `domain`, `open_not_safe`.
    const std::vector<Case> cases = {
        {"gateway URLs trimmed, blank ones dropped",
         {{b64(R"({"platform_gateway_url": [" https://gw.example ", ""]})")}},
         {{}, {"https://gw.example"}}},
        {"an empty object is no error and gives nothing", {{b64("{}")}}, {}},
        {"a bare array of items gives custom domains only", {{b64("[" + kItem + "]")}}, {{kDomain}, {}}},
        {"the object form as an array",
         {{b64(R"([[)" + kItem + R"(], ["https://gw.example"]])")}},
         {{kDomain}, {"https://gw.example"}}},
        {"items switched off or incomplete are dropped",
         {{b64(R"({"cust_domain": [{"status": false, "ip_domain": "i", "domain": "https://x"},
                                   {"status": true, "ip_domain": "", "domain": "https://x"},
                                   {"status": true, "ip_domain": "i", "domain": ""},
                                   [true, "i", "https://y", true]]})")}},
         {{{true, "i", "https://y", true}}, {}}},
        {"a number as status spoils the whole record",
         {{b64(R"({"cust_domain": [{"status": 1, "ip_domain": "i", "domain": "https://x"}],
                   "platform_gateway_url": ["https://gw.example"]})")}},
         {}},
        {"a bare array that fails as items", {{b64(R"([{"status": 1}])")}}, {}},
        {"a repeated key spoils the record",
         {{b64(R"({"platform_gateway_url": ["https://a"], "platform_gateway_url": ["https://b"]})")}},
         {}},
        {"records merge in order; a bad one between them is skipped",
         {{b64("[" + kItem + "]")}, {"not base64"}, {"\xff\xfe"}, {payload}},
         {{kDomain}, {"https://gw.example"}}},
        {"a payload split inside a Base64 group reads as one",
         {{payload.substr(0, 5), payload.substr(5)}},
         {{}, {"https://gw.example"}}},
        {"white space around the Base64 text is ignored",
         {{" \t" + payload + "\n"}},
         {{}, {"https://gw.example"}}},
        {"white space inside it is not", {{payload.substr(0, 8) + " " + payload.substr(8)}}, {}},
        {"anything after the JSON value spoils the record", {{b64("{} []")}}, {}},
    };
    // The first argument is only the label of the resolver that delivered the records, and one
    // label serves for all rows.
    for (const auto& c : cases) EXPECT_EQ(parse_txt_records("UDP-Test", c.records), c.expected) << c.what;
}

TEST(GatewayTxtRecords, ResolverTableOfTheBrandForm) {
    const auto table = parse_resolver_table(
        "dns.pub@1.12.12.12:443|a.test@127.0.0.1:8443|c.test@1.1.1.1|bad-entry|223.5.5.5:53|127.0.0.1:5353|8."
        "8.8.8");
    ASSERT_EQ(table.size(), 6u) << "the entry without a server name is left out";
    EXPECT_EQ(table[0].label, "DoH-DNSPod");
    EXPECT_EQ(table[1].server_name, "a.test");
    EXPECT_EQ(table[1].port, 8443);
    EXPECT_EQ(table[2].port, 443);
    EXPECT_EQ(table[3].label, "UDP-AliDNS");
    EXPECT_EQ(table[4].port, 5353);
    EXPECT_EQ(table[5].label, "UDP-Google");
    EXPECT_EQ(table[5].port, 53);
    EXPECT_EQ(table[5].transport, Resolver::Transport::Udp);
    EXPECT_EQ(parse_resolver_table(constants::gateway_resolvers()).size(), 7u) << "the brand's own table";
    // The closing dot is added only when it is missing, so applying the function twice does no
    // harm.
    EXPECT_EQ(fully_qualified("gw.example"), "gw.example.");
    EXPECT_EQ(fully_qualified("gw.example."), "gw.example.");
}

// Runs the resolver race against loopback servers only. Each test must call `use_resolvers` before
// it fetches, since the table is not set in `SetUp`.
class GatewayTxtTest : public discovery_testing::DiscoveryTest {
protected:
    // The responder must be running before `use_resolvers` is called, because the UDP entries take
    // their port from `dns_port`.
    void SetUp() override {
        DiscoveryTest::SetUp();
        clock.install();
        dns_port = dns.start_udp(0);
        ASSERT_GT(dns_port, 0);
    }
    void TearDown() override {
        // The table override outlives the fixture object, so it is removed here. Otherwise later
        // tests in the same process would query a responder that has stopped.
        set_resolver_table_for_testing(std::nullopt);
        dns.stop();
        DiscoveryTest::TearDown();
    }
    // Four DoH entries (to `doh`, or to a closed port) and three UDP entries (to the responder,
    // or to `udp_port`).
    void use_resolvers(std::optional<std::pair<std::string, int>> doh = std::nullopt, int udp_port = 0) {
        // With no arguments only the responder can answer. With `doh` given and `udp_port` 1, only
        // the HTTPS server can. A `udp_port` of 0 means the responder's own port and cannot be
        // used as a closed one.
        std::vector<Resolver> table;
        for (const char* label : {"DoH-A", "DoH-B", "DoH-C", "DoH-D"}) {
            table.push_back({label, Resolver::Transport::Doh, doh ? doh->first : "doh.test", "127.0.0.1",
                             static_cast<std::uint16_t>(doh ? doh->second : 1)});
        }
        for (const char* label : {"UDP-A", "UDP-B", "UDP-C"})
            table.push_back({label, Resolver::Transport::Udp, "", "127.0.0.1",
                             static_cast<std::uint16_t>(udp_port != 0 ? udp_port : dns_port)});
        set_resolver_table_for_testing(table);
    }
    // Empty when the entry was never written, which the last test of this file uses to show that
    // nothing was cached.
    std::optional<std::string> meta(const std::string& key) {
        return state::file::STATE_FILE_MANAGER().get_metadata(key);
    }

    discovery_testing::TestClock clock;
    testbed::panel::DnsResponder dns;
    int dns_port = -1;
};

TEST_F(GatewayTxtTest, UdpAnswerIsRacedParsedAndCached) {
    use_resolvers();
    const std::string payload =
        b64(R"({"cust_domain": [)" + kItem + R"(], "platform_gateway_url": ["http://gw"]})");
    // Split over two character-strings in the middle of a Base64 group.
    dns.set_records("gw.valdorin.test", {{payload.substr(0, 7), payload.substr(7)}});

    const auto start = std::chrono::steady_clock::now();
    // Blank names are passed over, and the capital letters still find the record stored under the
    // lower-case name.
    auto config = fetch_txt_gateway_config_cached({"", "   ", "GW.valdorin.test"});
    // The four DoH entries point at a closed port. The bound shows that their failure does not
    // hold up the answer from the UDP servers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    EXPECT_EQ(config, (TxtGatewayConfig{{kDomain}, {"http://gw"}}));
    // All three UDP entries lead to the same responder, and how many of them get a query out
    // before the race ends is not fixed, so only a lower bound can be checked.
    EXPECT_GE(dns.udp_queries(), 1u);
    // The stored text is compared exactly, so key order is part of the format. `open_not_safe` is
    // written out although the payload did not contain it.
    EXPECT_EQ(meta("valdorin_txt_gateway_config"),
              R"({"cust_domains":[{"status":true,"ip_domain":"ip.example","domain":"https://d.example",)"
              R"("open_not_safe":false}],"platform_gateway_urls":["http://gw"]})");
    // The stored moment comes from the injected clock, which is what lets the rest of the test
    // choose the age of the cache.
    EXPECT_EQ(
        meta("valdorin_txt_cache_time"),
        utils::time::format_rfc3339(clock.now, utils::time::Fraction::Auto, utils::time::Suffix::PlusZero));

    // Within 300 seconds the cache answers, whatever the names, with no query at all.
    const auto queries = dns.udp_queries();
    clock.advance(std::chrono::seconds(300));
    // With no names there is nothing to ask, so an equal result can only have come from the cache.
    // 300 seconds is the last age that still counts as fresh.
    EXPECT_EQ(fetch_txt_gateway_config_cached({}), config);
    EXPECT_EQ(dns.udp_queries(), queries);
}

// For each row the loop rewrites both cache entries, sets the clock, loads directly and then goes
// through the full fetch, so that the two functions must agree on what a hit is.
TEST_F(GatewayTxtTest, CacheIsFreshStaleOrCorrupt) {
    use_resolvers();  // the responder knows no name: every miss ends empty
    const TxtGatewayConfig cached{{kDomain}, {"https://gw.example"}};
    ASSERT_TRUE(save_txt_config_to_cache(cached).ok());
    auto& meta_file = state::file::STATE_FILE_MANAGER();

    struct Case {
        const char* what;
        std::chrono::seconds age;
        // Left empty, the valid text is used, so each row spoils at most one of the two entries.
        std::optional<std::string> config_entry;  // replaces the saved entry
        std::optional<std::string> time_entry;
        bool hit;
    };
    const std::string written = write_txt_config(cached);
    // A moment in the future counts as fresh. A config without the gateway list is a miss even
    // though its domain list is readable, and an unreadable time is a miss even though the config
    // is intact.
    const Case cases[] = {
        {"just saved", std::chrono::seconds(0), {}, {}, true},
        {"300 seconds old", std::chrono::seconds(300), {}, {}, true},
        {"301 seconds old", std::chrono::seconds(301), {}, {}, false},
        {"saved in the future", std::chrono::seconds(-3600), {}, {}, true},
        {"no gateway list", std::chrono::seconds(0), R"({"cust_domains":[]})", {}, false},
        {"gateway URL not a text",
         std::chrono::seconds(0),
         R"({"cust_domains":[],"platform_gateway_urls":[1]})",
         {},
         false},
        {"not JSON", std::chrono::seconds(0), "{", {}, false},
        {"unreadable time", std::chrono::seconds(0), {}, "yesterday", false},
    };
    // Ages are counted from this fixed moment. Moving the clock on from row to row would add them
    // up.
    const auto saved_at = clock.now;
    for (const auto& c : cases) {
        // Both entries are written again for each row, since all rows share one metadata store and
        // a spoiled entry would carry over into the next.
        ASSERT_TRUE(meta_file.set_metadata(txt_config_key(), c.config_entry.value_or(written)).ok());
        ASSERT_TRUE(meta_file
                        .set_metadata(txt_time_key(), c.time_entry.value_or(utils::time::format_rfc3339(
                                                          saved_at, utils::time::Fraction::Auto,
                                                          utils::time::Suffix::PlusZero)))
                        .ok());
        // For the row with -3600 this puts the clock one hour before the stored time.
        clock.now = saved_at + c.age;
        const auto loaded = load_txt_config_from_cache();
        EXPECT_EQ(loaded.has_value(), c.hit) << c.what;
        if (c.hit) {
            EXPECT_EQ(*loaded, cached) << c.what;
        }
        // A miss races the resolvers, which know nothing: empty, and the cache stays as it was.
        const auto queries = dns.udp_queries();
        const auto got = fetch_txt_gateway_config_cached({"gw.valdorin.test"});
        // A hit returns the cached domain and sends no query. A miss sends queries, finds no
        // records and ends empty.
        EXPECT_EQ(got.empty(), !c.hit) << c.what;
        EXPECT_EQ(dns.udp_queries() > queries, !c.hit) << c.what;
        // Even an unreadable entry is left in place: a fetch that found nothing must not overwrite
        // what is stored.
        EXPECT_EQ(meta_file.get_metadata(txt_config_key()), c.config_entry.value_or(written)) << c.what;
    }
}

TEST_F(GatewayTxtTest, DohAnswersOverVerifiedHttps) {
    // The leaf certificate is issued for `doh.test`, the name the first half of the test uses and
    // the second half departs from.
    auto ca = discovery_testing::make_test_ca(root, "doh.test");
    ASSERT_TRUE(ca.has_value());
    testbed::panel::install_doh_area(standin, dns);
    const int port = standin.add_https_listener("doh", 0, ca->leaf_pem.string(), ca->leaf_key.string());
    ASSERT_GT(port, 0);
    // The test authority must be trusted before the first fetch, or the handshake would fail for
    // the right name as well.
    utils::http::set_default_ca_bundle_for_testing(ca->ca_pem.string());
    const std::string payload = b64(R"({"platform_gateway_url": ["https://gw.example"]})");
    dns.set_records("doh-only.test", {{payload}});

    // Only the DoH servers can answer: the UDP entries name a closed port.
    use_resolvers(std::make_pair(std::string("doh.test"), port), 1);
    // The uncached function is used on purpose. With the cached one, the second half would be
    // answered from the first half's result and the certificate check would go untested.
    EXPECT_EQ(fetch_txt_gateway_config("doh-only.test").platform_gateway_urls,
              std::vector<std::string>{"https://gw.example"});
    EXPECT_GE(dns.doh_queries(), 1u);
    const auto posted = standin.requests("/dns-query");
    // Must be fatal, because `front()` on an empty list is undefined.
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.front().method, "POST");
    EXPECT_EQ(posted.front().header("Content-Type"), "application/dns-message");

    // A server whose certificate does not name it is not believed.
    const auto doh_before = dns.doh_queries();
    // Address, port and certificate stay the same and only the expected name changes. The
    // unchanged query count below shows that the connection fails before a DNS query is handed
    // over.
    use_resolvers(std::make_pair(std::string("other.test"), port), 1);
    EXPECT_TRUE(fetch_txt_gateway_config("doh-only.test").empty());
    EXPECT_EQ(dns.doh_queries(), doh_before);
}

TEST_F(GatewayTxtTest, RecordsThatAreNoConfigurationLoseTheRace) {
    use_resolvers();
    // The first record cannot be decoded. The second decodes to a valid object with nothing in it,
    // which must not win the race either.
    dns.set_records("junk.test", {{"not base64"}, {b64("{}")}});
    const auto start = std::chrono::steady_clock::now();
    // Goes through the cached function, since the checks below are about what it leaves in the
    // metadata.
    EXPECT_TRUE(fetch_txt_gateway_config_cached({"junk.test", "unknown.test"}).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6))
        << "no resolver waited out the race";
    EXPECT_FALSE(meta(txt_config_key()).has_value()) << "an empty result is not cached";
    EXPECT_FALSE(meta(txt_time_key()).has_value());
}

}  // namespace
}  // namespace corvessa::api::gateway
