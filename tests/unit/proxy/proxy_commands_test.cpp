// The proxy group, node and delay commands: record conversion and group order on hand-made maps,
// then listing, selection and delay tests against the stand-in core, and the exact requests and
// failures against a canned controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "commands/proxy.h"
#include "core/api.h"
#include "unit/proxy/proxy_test_support.h"

namespace corvessa::commands::proxy {
namespace {

using namespace proxy_test;
using corvessa::core::api::DelayHistory;
using corvessa::core::api::ProxyInfo;
using corvessa::core::api::ProxyMap;

// Only the last history entry counts, and a latency of 0 differs from none: an empty history gives
// null, a final 0 gives 0, and both leave the node not alive. With 0 followed by 45, the latency
// is 45 and the node is alive.
TEST(ProxyRecords, NodeConversionTakesLatencyFromTheLastHistoryEntry) {
    struct Case {
        const char* what;
        std::vector<DelayHistory> history;
        std::optional<std::int32_t> latency;
        bool alive;
    };
    const Case cases[] = {
        {"empty history", {}, std::nullopt, false},
        {"last entry 0 after a good one", {{"t1", 80}, {"t2", 0}}, 0, false},
        {"last entry positive after a 0", {{"t1", 0}, {"t2", 45}}, 45, true},
    };
    for (const auto& c : cases) {
        // ProxyInfo is filled by position, with the history in sixth place. A field added or moved
        // in that struct shifts the meaning of these initialisers throughout the tests.
        ProxyInfo info{"hk", "Shadowsocks", {}, {}, {}, c.history, {}, {}, {}, {}};
        const Json j = proxy_info_to_node(info);
        EXPECT_EQ(j["latency"], c.latency ? Json(*c.latency) : Json(nullptr)) << c.what;
        EXPECT_EQ(j["alive"], c.alive) << c.what;
        EXPECT_EQ(j["history"].size(), c.history.size()) << c.what;
    }
}

TEST(ProxyRecords, NodeAndGroupJsonKeepTheirKeysAndDefaults) {
    // Of the optional fields only the third is set, and it comes out as udp true. The empty ones
    // show the defaults: xudp and hidden read false, not null.
    ProxyInfo info{
        "hk",         "Shadowsocks", true,         std::nullopt, std::nullopt, {{"2024-01-01T00:00:00Z", 30}},
        std::nullopt, std::nullopt,  std::nullopt, std::nullopt};
    const Json node = proxy_info_to_node(info);
    std::vector<std::string> keys;
    for (const auto& [k, v] : node.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "type", "server", "port", "latency", "alive", "history",
                                              "udp", "xudp", "tfo", "hidden", "icon"}));
    EXPECT_TRUE(node["server"].is_null());
    EXPECT_TRUE(node["port"].is_null());
    EXPECT_EQ(node["udp"], true);
    EXPECT_EQ(node["xudp"], false);
    EXPECT_EQ(node["hidden"], false);  // a node without the flag reads false
    EXPECT_EQ(node["history"][0], (Json{{"time", "2024-01-01T00:00:00Z"}, {"delay", 30}}));

    ProxyMap map{
        {"G", ProxyInfo{"G", "Selector", {}, {}, {}, {}, std::nullopt, std::nullopt, std::nullopt, {}}}};
    // A group's defaults differ from a node's: a missing selection becomes an empty text and a
    // missing member list an empty array, but hidden stays null where a node would read false.
    const Json group = order_groups(map).at(0);
    EXPECT_EQ(group.dump(), R"({"name":"G","type":"Selector","now":"","all":[],"hidden":null,"icon":null})");
}

// The whole type name must match apart from letter case. "url-test" is how a configuration spells
// the group type, while the records carry "URLTest", so the configuration's spelling is not
// accepted.
TEST(ProxyRecords, GroupKindsIgnoreLetterCaseButNotExtraText) {
    for (const char* t : {"Selector", "selector", "SELECTOR", "URLTest", "Fallback", "LoadBalance", "Relay"})
        EXPECT_TRUE(is_proxy_group(t)) << t;
    for (const char* t : {"Selectors", "url-test", "Shadowsocks", "Direct", "", "Compatible"})
        EXPECT_FALSE(is_proxy_group(t)) << t;
}

// Builds a selector with nothing set but its member list; nullopt stands for a record that has no
// list at all, as distinct from an empty one.
ProxyInfo group(const std::string& name, std::optional<std::vector<std::string>> all) {
    return ProxyInfo{name, "Selector", {}, {}, {}, {}, std::move(all), std::nullopt, std::nullopt, {}};
}

std::vector<std::string> names_of(const std::vector<ProxyGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups) out.push_back(g.name);
    return out;
}

TEST(ProxyRecords, GroupsFollowTheGlobalListWithUnlistedOnesLast) {
    // In this list hk takes up position 1 although it is no group, and it must not appear among
    // the ordered groups. Five entries in the map thus give four names.
    ProxyMap map{{"GLOBAL", group("GLOBAL", std::vector<std::string>{"B", "hk", "A", "B"})},
                 {"A", group("A", std::vector<std::string>{"hk"})},
                 {"B", group("B", std::nullopt)},
                 {"C", group("C", std::nullopt)},
                 {"hk", ProxyInfo{"hk", "Shadowsocks", {}, {}, {}, {}, {}, {}, {}, {}}}};
    const auto names = names_of(order_groups(map));
    // B listed twice keeps its later position (3), after A (2); C and GLOBAL are unlisted.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "A");
    EXPECT_EQ(names[1], "B");
    // Compared as a set because the order of unlisted groups among themselves is not part of what
    // this test fixes.
    EXPECT_EQ((std::set<std::string>{names[2], names[3]}), (std::set<std::string>{"C", "GLOBAL"}));

    // Without a usable GLOBAL list the walking order stays.
    for (auto global :
         {std::optional<std::vector<std::string>>{}, std::optional{std::vector<std::string>{}}}) {
        // Run once with GLOBAL lacking a list and once with an empty one. The expected order is
        // read from the same map object rather than written out, so the test does not depend on
        // how the map orders its keys.
        ProxyMap m{{"GLOBAL", group("GLOBAL", global)}, {"X", group("X", {})}, {"Y", group("Y", {})}};
        std::vector<std::string> walked;
        for (const auto& [k, v] : m) walked.push_back(k);
        EXPECT_EQ(names_of(order_groups(m)), walked);
    }
}

TEST(ProxyRecords, DelaySummaryCountsAndSortsFailuresLast) {
    // Sorting is by delay with every -1 last: c (0), d (10), b and e (30 each), then a and f.
    // Equal delays keep their input order. Success needs a delay above 0, so d, b and e count as
    // successes, while c counts as failed although it sorts first.
    const auto s = summarise({{"a", -1}, {"b", 30}, {"c", 0}, {"d", 10}, {"e", 30}, {"f", -1}});
    std::vector<std::string> order;
    for (const auto& r : s.results) order.push_back(r.name);
    EXPECT_EQ(order, (std::vector<std::string>{"c", "d", "b", "e", "a", "f"}));
    EXPECT_EQ(s.success_count, 3u);
    EXPECT_EQ(s.failed_count, 3u);
    // The prefix is 11 characters long and checks that results is the first key; the empty summary
    // below pins the complete layout.
    EXPECT_EQ(Json(s).dump().substr(0, 11), R"({"results":)");
    EXPECT_EQ(Json(summarise({})).dump(), R"({"results":[],"successCount":0,"failedCount":0})");
}

// The stand-in with scripted delays: a selector, a url-test group and a mixed selector whose
// members are a slow node, a group and a node that times out.
class ProxyCommands : public StandinCoreTest {
protected:
    void SetUp() override {
        StandinCoreTest::SetUp();
        // The second argument of node scripts its answer: a delay in milliseconds, a timeout or an
        // error. "HK 01/2" holds a blank and a slash on purpose, to exercise the encoding of names
        // in request paths.
        start_core("proxies:\n" + node("fast", "30") + node("slow", "90") + node("gone", "timeout") +
                   node("broken", "error") + node("HK 01/2", "60") +
                   "proxy-groups:\n"
                   "  - {name: Proxy, type: select, proxies: [Auto, fast, slow, \"HK 01/2\"]}\n"
                   "  - {name: Auto, type: url-test, proxies: [fast, slow]}\n"
                   "  - {name: Mixed, type: select, proxies: [slow, Auto, gone]}\n"
                   "rules:\n  - MATCH,Proxy\n");
    }
};

TEST_F(ProxyCommands, ListsNodesAndGroupsInTheCoresOrder) {
    auto all = get_proxies();
    ASSERT_TRUE(all.ok()) << all.error().display();
    for (const char* name : {"fast", "HK 01/2", "Proxy", "GLOBAL", "DIRECT"})
        EXPECT_TRUE(all->count(name)) << name;
    EXPECT_EQ(all->at("fast").type, "Shadowsocks");

    auto groups = get_proxy_groups();
    ASSERT_TRUE(groups.ok());
    // The groups come in configuration order, Proxy, Auto, Mixed, and GLOBAL follows at the end.
    // Other checks in this fixture use these positions, such as index 0 for Proxy.
    EXPECT_EQ(names_of(*groups), (std::vector<std::string>{"Proxy", "Auto", "Mixed", "GLOBAL"}));
    EXPECT_EQ(groups->at(0).all, (std::vector<std::string>{"Auto", "fast", "slow", "HK 01/2"}));
    EXPECT_EQ(groups->at(1).now, "fast");  // the url-test group's health check picked the fastest

    // Members keep the group's own order, and a member that is itself a group, here Auto, is
    // returned like a node.
    auto members = get_group_proxies("Proxy");
    ASSERT_TRUE(members.ok());
    std::vector<std::string> member_names;
    for (const auto& n : *members) member_names.push_back(n.name);
    EXPECT_EQ(member_names, (std::vector<std::string>{"Auto", "fast", "slow", "HK 01/2"}));

    auto missing = get_group_proxies("Nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), 3003);
    EXPECT_EQ(missing.error().text(), "Group not found: Nope");

    // A name with a blank and a slash reaches the core as one path segment.
    auto hk = get_proxy("HK 01/2");
    ASSERT_TRUE(hk.ok()) << hk.error().display();
    EXPECT_EQ(hk->name, "HK 01/2");
    auto unknown = get_proxy("nobody");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code(), 3003);
    // The network error for the unknown name is wrapped: its display text becomes the text of a
    // runtime error, and the code the caller sees is 3003.
    EXPECT_EQ(unknown.error().text(), AppError::network_4001("nobody").display());
}

TEST_F(ProxyCommands, SelectionSwitchesTheGroupAndTheCoreDecidesWhatIsValid) {
    // The new selection is confirmed by listing the groups again, so the check covers the core's
    // state and not just the command's return value.
    ASSERT_TRUE(select_proxy("Proxy", "HK 01/2").ok());
    auto groups = get_proxy_groups();
    ASSERT_TRUE(groups.ok());
    EXPECT_EQ(groups->at(0).now, "HK 01/2");

    struct Case {
        const char* group;
        const char* proxy;
        const char* status;
    };
    for (const auto& [g, p, status] :
         {Case{"Proxy", "nobody", "400 Bad Request"}, Case{"Nope", "fast", "404 Not Found"}}) {
        // The API is called directly first to check the message it builds, then the command for
        // the code it returns. Both calls are refused, so repeating the request leaves the
        // selection unchanged.
        auto st = CORE_MANAGER().api().select_proxy(g, p);
        ASSERT_FALSE(st.ok()) << g << " " << p;
        // rfind with start position 0 can match only at the beginning, so this tests a prefix. The
        // part after " - " is left open here.
        EXPECT_EQ(st.error().text().rfind(std::string("选择代理失败: ") + status + " - ", 0), 0u)
            << st.error().text();
        auto cmd = select_proxy(g, p);
        ASSERT_FALSE(cmd.ok());
        EXPECT_EQ(cmd.error().code(), 3003);
    }
}

// test_delay returns a plain record and not a Result. A timeout, an error from the core and an
// unknown name therefore all show up as -1, and the name is echoed back in each case.
TEST_F(ProxyCommands, SingleDelayTestsReportTheCoresAnswerOrMinusOne) {
    struct Case {
        const char* name;
        std::int32_t delay;
    };
    const Case cases[] = {{"fast", 30}, {"gone", -1}, {"broken", -1}, {"nobody", -1}, {"HK 01/2", 60}};
    for (const auto& c : cases) {
        // The 400 ms limit lies well above the scripted 30 and 60 ms but keeps the wait for the
        // node that times out short.
        auto r = test_delay(c.name, std::nullopt, 400);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.delay, c.delay) << c.name;
    }
    // A group answers for the member it uses now.
    EXPECT_EQ(test_delay("Auto", std::nullopt, std::nullopt).delay, 30);
}

TEST_F(ProxyCommands, AllDelayOverAGroupTestsEveryMemberAsListed) {
    // The group lists slow, Auto, gone, but the results are sorted by delay. Auto is tested as one
    // entry and answers with 30 through its member fast, slow gives 90, and gone runs into the 300
    // ms limit and gives -1, so two succeed and one fails.
    auto s = test_all_delay("Mixed", std::nullopt, 300);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(
        Json(*s).dump(),
        R"({"results":[{"name":"Auto","delay":30},{"name":"slow","delay":90},{"name":"gone","delay":-1}],)"
        R"("successCount":2,"failedCount":1})");

    // Neither case is an error: with nothing to test, the command succeeds with an empty summary.
    // get_group_proxies, by contrast, fails for an unknown group.
    for (const char* g : {"Nope", "fast"}) {  // no such entry, and an entry without members
        auto empty = test_all_delay(std::string(g), std::nullopt, std::nullopt);
        ASSERT_TRUE(empty.ok());
        EXPECT_EQ(Json(*empty).dump(), R"({"results":[],"successCount":0,"failedCount":0})") << g;
    }
}

TEST_F(ProxyCommands, AllDelayWithoutAGroupTestsEveryNodeButNoGroup) {
    auto s = test_all_delay(std::nullopt, std::nullopt, 300);
    ASSERT_TRUE(s.ok());
    std::set<std::string> tested;
    for (const auto& r : s->results) tested.insert(r.name);
    for (const char* n : {"fast", "slow", "gone", "broken", "HK 01/2", "DIRECT", "REJECT"})
        EXPECT_TRUE(tested.count(n)) << n;
    for (const char* g : {"Proxy", "Auto", "Mixed", "GLOBAL"}) EXPECT_FALSE(tested.count(g)) << g;
    // Every result falls into exactly one of the two counts, so together they must equal the
    // number of results.
    EXPECT_EQ(s->success_count + s->failed_count, s->results.size());

    // Non-failures ascending, then every -1.
    auto first_failed =
        std::find_if(s->results.begin(), s->results.end(), [](auto& r) { return r.delay == -1; });
    // The first -1 splits the list. The part before it must ascend, and the check that follows
    // requires the whole rest to be -1, so a good result placed after a failure would be caught.
    EXPECT_TRUE(
        std::is_sorted(s->results.begin(), first_failed, [](auto& a, auto& b) { return a.delay < b.delay; }));
    EXPECT_TRUE(std::all_of(first_failed, s->results.end(), [](auto& r) { return r.delay == -1; }));
    EXPECT_EQ(s->results.front().name, "DIRECT");  // the stand-in's default answer, 25 ms
}

TEST_F(ProxyCommands, StoppedCoreFailsTheListingsButNotTheSingleDelayTest) {
    // With the core stopped, a single delay test still folds the failure into -1. Testing all
    // nodes fails outright, because it first needs the proxy list to know what to test.
    ASSERT_TRUE(CORE_MANAGER().stop().ok());
    EXPECT_EQ(test_delay("fast", std::nullopt, 200).delay, -1);
    EXPECT_EQ(get_proxies().error().code(), 3003);
    EXPECT_EQ(get_proxy_groups().error().code(), 3003);
    EXPECT_EQ(get_group_proxies("Proxy").error().code(), 3003);
    EXPECT_EQ(get_proxy("fast").error().code(), 3003);
    EXPECT_EQ(select_proxy("Proxy", "fast").error().code(), 3003);
    EXPECT_EQ(test_all_delay(std::nullopt, std::nullopt, 200).error().code(), 3003);
}

class ProxyRequests : public CoreHomeTest {};

TEST_F(ProxyRequests, SelectionSendsTheEncodedGroupAndTheNameAsJson) {
    CannedServer ok(204, "No Content", "");
    point_at(ok.url());
    ASSERT_TRUE(select_proxy("HK 01/2", "jp").ok());
    auto seen = ok.requests();
    // Exactly one request: the selection is sent without listing the proxies first, which leaves
    // it to the core to judge the names.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].target, "/proxies/HK%2001%2F2");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, R"({"name":"jp"})");

    // A second controller takes over from the first through point_at. Its one-letter body makes
    // the whole message predictable, so here it is compared in full.
    CannedServer refused(400, "Bad Request", "B");
    point_at(refused.url());
    auto st = CORE_MANAGER().api().select_proxy("G", "x");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "选择代理失败: 400 Bad Request - B");
}

TEST_F(ProxyRequests, AnswerThatIsNoProxyRecordFailsWithTheDecodingError) {
    // The body is valid JSON but lacks the fields of a proxy record, so it must come back as an
    // error and not as an empty record. The blank in the name still has to reach the controller as
    // %20.
    CannedServer broken(500, "Internal Server Error", R"({"message":"boom"})");
    point_at(broken.url());
    auto r = get_proxy("a b");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), 3003);
    EXPECT_EQ(broken.requests().at(0).target, "/proxies/a%20b");
}

TEST_F(ProxyRequests, GroupMembersMissingFromTheMapAreSkippedAndRepeatsKept) {
    // "G" lists a, missing, a: the name without a record is dropped and the repeat stays, which
    // leaves two records, both a with latency 12. "E" exists but has no member list, so it gives
    // an empty result and no error.
    CannedServer core(200, "OK", R"({"proxies":{
        "G":{"name":"G","type":"Selector","history":[],"all":["a","missing","a"],"now":"a"},
        "E":{"name":"E","type":"Selector","history":[]},
        "a":{"name":"a","type":"Shadowsocks","history":[{"time":"t","delay":12}]}}})");
    point_at(core.url());
    auto members = get_group_proxies("G");
    ASSERT_TRUE(members.ok());
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ(members->at(1).name, "a");
    EXPECT_EQ(members->at(1).latency, 12);
    auto empty = get_group_proxies("E");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

// A core reporting 0 ms: the test counts as failed but keeps the 0; the defaults reach the core.
TEST_F(ProxyRequests, ZeroDelayIsKeptButCountedAsFailed) {
    // One body answers both kinds of request: a delay test reads its delay field, and a listing
    // reads its proxies field.
    CannedServer core(200, "OK", R"({"delay":0,"proxies":{
        "n1":{"name":"n1","type":"Vmess","history":[]},
        "G":{"name":"G","type":"URLTest","history":[],"all":["n1"]}}})");
    point_at(core.url());
    const auto one = test_delay("n1", std::nullopt, std::nullopt);
    EXPECT_EQ(Json(one).dump(), R"({"name":"n1","delay":0})");
    // With neither URL nor timeout given, the default URL goes out percent-encoded, so that its
    // own punctuation cannot break the query, and the timeout is 5000.
    EXPECT_EQ(
        core.requests().at(0).target,
        "/proxies/n1/delay?url=" + corvessa::core::api::percent_encode(kDefaultTestUrl) + "&timeout=5000");

    // Without a group name every node is tested and groups are left out, so G does not appear and
    // n1 is the only result. Its 0 is kept in the record, yet the counts read 0 successes and 1
    // failure.
    auto all = test_all_delay(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(Json(*all).dump(), R"({"results":[{"name":"n1","delay":0}],"successCount":0,"failedCount":1})");
}

}  // namespace
}  // namespace corvessa::commands::proxy
