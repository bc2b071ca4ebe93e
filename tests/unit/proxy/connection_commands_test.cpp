// The connection commands against live tunnels through the stand-in core's mixed port (listing,
// filters, closing one, by host and all), and against a canned controller for the exact
// requests, an empty list and failures.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <set>

#include "commands/connection.h"
#include "unit/proxy/proxy_test_support.h"

namespace corvessa::commands::connection {
namespace {

using namespace proxy_test;

// A loopback listener that never accepts: the kernel completes the connections, which is all a
// tunnel needs to stay open.
class Destination {
public:
    // The backlog of 32 leaves ample room for the fixture's four tunnels. Since nothing accepts,
    // each completed connection stays in the kernel's queue for the life of this object.
    Destination() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 32);
        // The address was bound with port 0, so the kernel chose a free port. getsockname writes
        // the real one back into the address, which is why it has to run after bind and before the
        // port is read.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Destination() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// An HTTP CONNECT tunnel through the core; the socket stays open until closed by either side.
class Tunnel {
public:
    // The whole handshake runs here, blocking: connect to the proxy port on loopback, send the
    // CONNECT request, then read the reply header. Failure does not throw; callers must check
    // established() before relying on the tunnel.
    Tunnel(std::uint16_t proxy_port, const std::string& host, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(proxy_port);
        // On this early return established_ stays false, and the destructor still closes the
        // socket.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string target = host + ":" + std::to_string(port);
        const std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
        (void)!::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
        std::string reply;
        char buf[512];
        // The reply may arrive in pieces, so reading goes on until the blank line that ends an
        // HTTP header. The 2000 ms limit applies to each wait, not to the whole reply; a timeout,
        // a close or an error ends the loop, and whatever has arrived is judged below.
        while (reply.find("\r\n\r\n") == std::string::npos && wait_readable(2000)) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
        // The leading blank ties the match to a status code that follows the protocol version, as
        // in "HTTP/1.1 200". An empty or partial reply without it leaves the tunnel not
        // established.
        established_ = reply.find(" 200") != std::string::npos;
    }
    ~Tunnel() { ::close(fd_); }
    bool established() const { return established_; }
    // True when the core closed its side within the time.
    bool closed_by_core(int ms) {
        if (!wait_readable(ms)) return false;
        char b;
        // recv gives 0 for an orderly close and -1 for a reset, and both count as closed. A byte
        // of data gives 1 and so reads as still open; that byte is consumed by the check.
        return ::recv(fd_, &b, 1, 0) <= 0;
    }

private:
    // poll reports a hang-up or a socket error even though only POLLIN is asked for, so a close by
    // the other side also ends the wait. A timeout (0) and a failed poll (-1) both return false.
    bool wait_readable(int ms) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    int fd_ = -1;
    bool established_ = false;
};

// A multiset makes comparisons independent of the order in which the core lists connections, while
// two connections to the same host still count as two.
std::multiset<std::string> hosts_of(const std::vector<ConnectionInfo>& list) {
    std::multiset<std::string> out;
    for (const auto& c : list) out.insert(c.host);
    return out;
}

// Four tunnels: two names routed through the selector's node, one name sent DIRECT by a keyword
// rule, and an IP literal (no host) caught by MATCH.
class ConnectionCommands : public StandinCoreTest {
protected:
    void SetUp() override {
        StandinCoreTest::SetUp();
        start_core(
            "hosts:\n  alpha.example.test: 127.0.0.1\n  beta.example.test: 127.0.0.1\n"
            "  gamma.other.test: 127.0.0.1\n"
            "proxies:\n" +
            node("fast", "30") + node("slow", "60") +
            "proxy-groups:\n  - {name: Proxy, type: select, proxies: [fast, slow]}\n"
            "rules:\n  - DOMAIN-SUFFIX,example.test,Proxy\n  - DOMAIN-KEYWORD,gamma,DIRECT\n"
            "  - MATCH,DIRECT\n");
        // The order of this list fixes the indexes the closing test uses: 0 is alpha, 1 is beta, 2
        // is gamma and 3 is the IP literal. Adding or moving a host means adjusting those indexes
        // and the expected counts.
        for (const char* host :
             {"alpha.example.test", "beta.example.test", "gamma.other.test", "127.0.0.1"}) {
            tunnels.push_back(std::make_unique<Tunnel>(mixed, host, dest.port()));
            // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely
            // on all four tunnels being open.
            ASSERT_TRUE(tunnels.back()->established()) << host;
        }
    }
    void TearDown() override {
        // Destroying the tunnels closes the client sockets before the base class begins its own
        // teardown.
        tunnels.clear();
        StandinCoreTest::TearDown();
    }

    // Constructed with the fixture, before SetUp runs, so its port is already known when the
    // tunnels are opened.
    Destination dest;
    std::vector<std::unique_ptr<Tunnel>> tunnels;
};

TEST_F(ConnectionCommands, ListingCarriesEveryRecordInTheFrontEndsForm) {
    auto snap = get_connections();
    ASSERT_TRUE(snap.ok()) << snap.error().display();
    EXPECT_EQ(snap->count, 4u);
    EXPECT_EQ(
        hosts_of(snap->connections),
        (std::multiset<std::string>{"", "alpha.example.test", "beta.example.test", "gamma.other.test"}));

    // Walking items() checks the order of the keys as well as their presence. The expected lists
    // are not alphabetical, so this holds only while Json keeps insertion order, which nlohmann's
    // default object type does not.
    const Json j = *snap;
    std::vector<std::string> top;
    for (const auto& [k, v] : j.items()) top.push_back(k);
    EXPECT_EQ(top,
              (std::vector<std::string>{"connections", "uploadTotal", "downloadTotal", "memory", "count"}));
    for (const auto& c : j["connections"]) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : c.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{
                            "id", "host", "destinationIp", "destinationPort", "sourceIp", "sourcePort",
                            "network", "connType", "rule", "rulePayload", "chains", "upload", "download",
                            "uploadSpeed", "downloadSpeed", "start", "processPath", "dnsMode"}));
        EXPECT_EQ(c["destinationPort"], std::to_string(dest.port()));  // a text, never a number
        EXPECT_TRUE(c["sourcePort"].is_string());
        EXPECT_EQ(c["uploadSpeed"], 0);
        EXPECT_EQ(c["downloadSpeed"], 0);
    }

    auto stats = get_connection_stats();
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->active_count, 4u);
    // Only the first key is checked here; the full text of the statistics record is compared in
    // the canned-controller test further down.
    EXPECT_EQ(Json(*stats).begin().key(), "activeCount");
}

TEST_F(ConnectionCommands, FiltersMatchHostProxyAndRuleAsEachOneCompares) {
    using Filter = Result<std::vector<ConnectionInfo>> (*)(std::string_view);
    // The three filter commands share one signature, so a plain function pointer lets a single
    // loop drive them all. The what text names the failing row.
    struct Case {
        const char* what;
        Filter filter;
        const char* arg;
        std::multiset<std::string> hosts;
    };
    const std::string a = "alpha.example.test", b = "beta.example.test", g = "gamma.other.test";
    // "fas" finds alpha and beta because the selector sends them through its first member, fast.
    // "Domain" is part of both the suffix and the keyword rule types, hence three hits, while
    // "gamma" occurs only in the keyword rule's payload. Host "1" finds nothing: the IP tunnel has
    // no host, and its address is not searched.
    const Case cases[] = {
        {"host, capitals, part of a name", &get_connections_by_host, "ALPHA", {a}},
        {"host, shared suffix", &get_connections_by_host, "example.TEST", {a, b}},
        {"host, empty matches all", &get_connections_by_host, "", {"", a, b, g}},
        {"host, no record without a host", &get_connections_by_host, "1", {}},
        {"proxy, node in the chain", &get_connections_by_proxy, "fas", {a, b}},
        {"proxy, case-sensitive", &get_connections_by_proxy, "FAST", {}},
        {"proxy, DIRECT", &get_connections_by_proxy, "DIRECT", {"", g}},
        {"proxy, empty matches every chain", &get_connections_by_proxy, "", {"", a, b, g}},
        {"rule, by type", &get_connections_by_rule, "Domain", {a, b, g}},
        {"rule, by payload alone", &get_connections_by_rule, "gamma", {g}},
        {"rule, case-sensitive", &get_connections_by_rule, "match", {}},
        {"rule, empty matches all", &get_connections_by_rule, "", {"", a, b, g}},
    };
    // The filters only read, so every row runs against the same four open tunnels.
    for (const auto& c : cases) {
        auto r = c.filter(c.arg);
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ(hosts_of(*r), c.hosts) << c.what;
    }
}

TEST_F(ConnectionCommands, ClosingOneByHostAndAllEndsTheTunnels) {
    auto snap = get_connections();
    ASSERT_TRUE(snap.ok());
    // The record is looked up by host because its id is chosen by the core and its place in the
    // list is not assumed. The assertion below keeps the end iterator from being dereferenced.
    auto gamma = std::find_if(snap->connections.begin(), snap->connections.end(),
                              [](const auto& c) { return c.host == "gamma.other.test"; });
    ASSERT_NE(gamma, snap->connections.end());
    ASSERT_TRUE(close_connection(gamma->id).ok());
    EXPECT_TRUE(tunnels[2]->closed_by_core(2000));

    // The host is compared without regard to case, so "EXAMPLE" covers alpha and beta and the
    // returned count is 2. A text that matches nothing, as further down, is a success with count 0
    // rather than an error.
    auto by_host = close_connections_by_host("EXAMPLE");
    ASSERT_TRUE(by_host.ok());
    EXPECT_EQ(*by_host, 2u);
    EXPECT_TRUE(tunnels[0]->closed_by_core(2000));
    EXPECT_TRUE(tunnels[1]->closed_by_core(2000));
    auto none = close_connections_by_host("nowhere");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, 0u);

    // The core drops a closed tunnel from its list once its relay has ended; wait for that so
    // close_all counts only what is really left.
    for (int i = 0; i < 100; ++i) {
        auto left = get_connections();
        ASSERT_TRUE(left.ok());
        // At most 100 rounds with 20 ms pauses, so about two seconds plus the calls. If the list
        // never shrinks, the loop simply ends and the count expected from close_all_connections
        // shows the failure.
        if (left->count <= 1u) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto all = close_all_connections();
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, 1u);  // the IP-literal tunnel was all that was left
    EXPECT_TRUE(tunnels[3]->closed_by_core(2000));
    // As above: the list empties once the closed relays have ended.
    std::size_t left_count = 0;
    // The last count seen is kept outside the loop, so that after a timeout the final check
    // reports how many connections remained.
    for (int i = 0; i < 100; ++i) {
        auto after = get_connections();
        ASSERT_TRUE(after.ok());
        left_count = after->count;
        if (left_count == 0u) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(left_count, 0u);
}

class ConnectionRequests : public CoreHomeTest {};

// Unencoded, the slash would split the id into two path segments and the question mark would start
// a query. "a/b c?d" must therefore go out as a%2Fb%20c%3Fd.
TEST_F(ConnectionRequests, AnIdIsOneEncodedPathSegment) {
    CannedServer core(204, "No Content", "");
    point_at(core.url());
    ASSERT_TRUE(close_connection("a/b c?d").ok());
    EXPECT_EQ(core.requests().at(0).method, "DELETE");
    EXPECT_EQ(core.requests().at(0).target, "/connections/a%2Fb%20c%3Fd");
}

TEST_F(ConnectionRequests, NoListAndNoMemoryReadAsEmptyAndNull) {
    // The controller gives this same answer to every request. Its null list must come out as an
    // empty array, the absent memory as null, and the count as 0.
    CannedServer core(200, "OK", R"({"downloadTotal":5,"uploadTotal":7,"connections":null})");
    point_at(core.url());
    auto snap = get_connections();
    ASSERT_TRUE(snap.ok());
    EXPECT_EQ(Json(*snap).dump(),
              R"({"connections":[],"uploadTotal":7,"downloadTotal":5,"memory":null,"count":0})");
    auto stats = get_connection_stats();
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(Json(*stats).dump(), R"({"activeCount":0,"uploadTotal":7,"downloadTotal":5,"memory":null})");

    auto all = close_all_connections();
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, 0u);
    auto seen = core.requests();
    // One request each for the listing and the statistics, then two for close_all_connections: it
    // lists first to get its count, then sends the DELETE. That puts the DELETE at index 3.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].method, "DELETE");  // sent although nothing was listed
    EXPECT_EQ(seen[3].target, "/connections");
}

TEST_F(ConnectionRequests, FailuresReachTheFrontEndAsRuntimeErrorsAndCloseNothing) {
    CannedServer core(500, "Internal Server Error", R"({"message":"boom"})");
    point_at(core.url());
    EXPECT_EQ(get_connections().error().code(), 3003);
    EXPECT_EQ(get_connections_by_host("x").error().code(), 3003);
    EXPECT_EQ(get_connections_by_proxy("x").error().code(), 3003);
    EXPECT_EQ(get_connections_by_rule("x").error().code(), 3003);
    EXPECT_EQ(get_connection_stats().error().code(), 3003);
    EXPECT_EQ(close_connection("1").error().code(), 3003);
    EXPECT_EQ(close_all_connections().error().code(), 3003);
    // An empty host would match every connection, but the list has to be fetched first, and that
    // already fails here.
    EXPECT_EQ(close_connections_by_host("").error().code(), 3003);
    // Of the eight calls only close_connection sent a DELETE: the listings failed first.
    auto seen = core.requests();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& r) { return r.method == "DELETE"; }), 1);

    // The numeric code 3003 becomes the text "E3003" in the JSON form, so both forms are pinned.
    const auto err = nlohmann::json::parse(get_connections().error().to_json_string());
    EXPECT_EQ(err["code"], "E3003");
    EXPECT_EQ(err["category"], "runtime");
}

TEST(ConnectionText, HostsLowerCaseLetterByLetter) {
    EXPECT_EQ(unicode_lower("ExAmPle.ORG"), "example.org");
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, \xFFA would be a single escape too large for a char. The split keeps the byte
    // 0xFF and the letter A apart.
    EXPECT_EQ(unicode_lower("\xFF"
                            "A"),
              "\xFF"
              "a");  // a byte that is no UTF-8 stays
    EXPECT_EQ(unicode_lower(""), "");
}

}  // namespace
}  // namespace corvessa::commands::connection
