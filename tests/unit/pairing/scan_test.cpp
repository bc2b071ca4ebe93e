// The LAN scan: the prefixes it derives, the one-read match, probes against fake televisions on
// 127.0.0.1, and a whole scan inside a network namespace the test's wrapper creates (the only
// place where a scan may send to other addresses).
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "pairing/http_server.h"
#include "pairing/scan.h"
#include "pairing/service.h"
#include "system/interfaces.h"
#include "unit/pairing/log_lines.h"
#include "unit/pairing/pairing_support.h"

namespace corvessa {
namespace {

using namespace pairing_testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// These tests build up from the match on a reply's text, through the prefixes taken from
// interfaces and probes of single addresses, to a scan of a whole subnet. FakeTv stands in for the
// televisions: its thread takes one connection at a time, records the request, then sends its
// fixed parts. The same reply is sent whole by one fake and split after this head by another, and
// only the whole one may be found, because the match looks at a single read. The ScanNetns tests
// check the machine's addresses before they scan.
const std::string kInfoHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
// Must begin with exactly the bytes of kInfoHead, because the split televisions send that head and
// then this text from that offset on.
const std::string kInfoReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n"
    "Content-Length: 39\r\n\r\n{\"paired\":false,\"remainingSeconds\":300}";

// A fake television on host:port: answers every connection with `parts`, written one by one with
// a pause between them, and records the request it read.
class FakeTv {
public:
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns. A failed bind or listen is kept in ok_ and not thrown, so check ok() before relying
    // on the port.
    FakeTv(const std::string& host, std::uint16_t port, std::vector<std::string> parts)
        : parts_(std::move(parts)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets a fixed port such as 38888 be bound again while connections of an earlier test are
        // still in TIME-WAIT.
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
        // With port 0 the kernel chooses, and the real number is known only by asking the bound
        // socket.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::jthread([this](std::stop_token st) {
            while (!st.stop_requested()) {
                pollfd p{fd_, POLLIN, 0};
                // Waking every 50 ms lets the loop see a stop request; a bare accept would block
                // until another client came.
                if (::poll(&p, 1, 50) <= 0) continue;
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                const std::string req = read_reply(c, 300ms, 1);
                {
                    // The request is recorded before any part is sent, so a client that holds the
                    // reply will find its request in requests(). The lock also covers the second,
                    // 30 ms read, so a caller waits for the joined text.
                    std::lock_guard lock(mu_);
                    requests_.push_back(req + read_reply(c, 30ms));
                }
                for (std::size_t i = 0; i < parts_.size(); ++i) {
                    // The pause keeps the parts in separate reads on the client. Without it TCP
                    // could deliver them together and the split reply would match.
                    if (i > 0) std::this_thread::sleep_for(60ms);
                    send_text(c, parts_[i]);
                }
                ::close(c);
            }
        });
    }
    ~FakeTv() {
        // The thread polls fd_ until it ends, so the socket is closed only after the join; closed
        // earlier, its number could be reused by another socket.
        thread_.request_stop();
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }
    // Returns a copy made under the lock, as the thread may still be adding to the list.
    std::vector<std::string> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
    std::vector<std::string> parts_;
    std::mutex mu_;
    std::vector<std::string> requests_;
    std::jthread thread_;
};

TEST(Scan, ReplyMatchesOnlyWithStatusAndKeyInTheFirstRead) {
    struct Case {
        std::string text;
        bool match;
    };
    // The match is a text search for 200 and remainingSeconds, not HTTP parsing. A 410 with the
    // key fails, a 200 head without the key fails, and neither their order nor invalid UTF-8
    // matters.
    const std::vector<Case> cases = {
        {kInfoReply, true},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 15\r\n\r\n无活动会话", false},
        {"HTTP/1.1 410 Gone\r\n\r\nremainingSeconds", false},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", false},
        {"remainingSeconds ... 200", true},  // both anywhere in the text
        {std::string("HTTP/1.1 200 OK\r\n\xff\xfe{\"remainingSeconds\":1}"), true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pairing::reply_matches(c.text), c.match) << c.text;
}

TEST(Scan, LocalSubnetsFromInterfaces) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        // No value means the interfaces could not be listed, which differs from a list without a
        // usable address. Both lead to the default prefixes and one warning.
        std::optional<Pairs> interfaces;
        std::vector<std::string> prefixes;
        std::vector<std::string> log;
    };
    const std::string S = "corvessa_lib::pairing::scan: ";
    const std::vector<Case> cases = {
        {Pairs{{"lo", "127.0.0.1"}, {"eth0", "169.254.3.4"}, {"eth1", "fe80::1"}},
         {"192.168.1", "192.168.0"},
         {"WARN " + S + "无法获取本地网段，使用默认网段"}},
        {std::nullopt, {"192.168.1", "192.168.0"}, {"WARN " + S + "无法获取本地网段，使用默认网段"}},
        {Pairs{
             {"wlan0", "192.168.1.23"}, {"wlan0", "192.168.1.40"}, {"eth0", "10.1.2.3"}, {"lo", "127.0.0.1"}},
         {"192.168.1", "10.1.2"},
         {"DEBUG " + S + "发现网络接口 wlan0: 192.168.1.23 -> 网段 192.168.1",
          "DEBUG " + S + "发现网络接口 eth0: 10.1.2.3 -> 网段 10.1.2"}},
        {Pairs{{"eth0", "169.253.0.9"}},
         {"169.253.0"},
         {"DEBUG " + S + "发现网络接口 eth0: 169.253.0.9 -> 网段 169.253.0"}},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that lines of one case are not counted in the next.
        LogLines logs;
        const auto got = pairing::get_local_subnets([&] { return c.interfaces; });
        EXPECT_EQ(got, c.prefixes);
        EXPECT_EQ(logs.summary(), c.log);
    }
}

TEST(Scan, ProbeAgainstFakeTelevisionsOnLoopback) {
    FakeTv tv("127.0.0.1", 0, {kInfoReply});
    FakeTv split("127.0.0.1", 0, {kInfoHead, kInfoReply.substr(kInfoHead.size())});
    FakeTv not_found("127.0.0.1", 0,
                     {"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                      "Content-Length: 15\r\n\r\n无活动会话"});
    // Without parts the connection is accepted, read and closed with no byte sent.
    FakeTv silent("127.0.0.1", 0, {});
    ASSERT_TRUE(tv.ok() && split.ok() && not_found.ok() && silent.ok());

    EXPECT_TRUE(pairing::probe("127.0.0.1", tv.port(), 200ms));
    EXPECT_FALSE(pairing::probe("127.0.0.1", split.port(), 200ms));
    EXPECT_FALSE(pairing::probe("127.0.0.1", not_found.port(), 200ms));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(pairing::probe("127.0.0.1", silent.port(), 100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_FALSE(pairing::probe("127.0.0.1", 1, 100ms));  // refused

    const std::string want = "GET /pairing/info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(tv.port()) +
                             "\r\nConnection: close\r\n\r\n";
    // One entry means the probe connected once, and the text fixes the Host header with its port.
    EXPECT_EQ(tv.requests(), std::vector<std::string>{want});
}

TEST(Scan, OurOwnServerIsFoundWithinOneRead) {
    // The pairing server's real reply, read once into 256 bytes, is a match.
    auto started = pairing::http::Server::start("127.0.0.1", 0);
    ASSERT_TRUE(started.ok());
    auto server = std::move(*started);
    std::thread t([&] {
        server->serve([](const pairing::http::Request&) {
            // A paired television with few seconds left matches too, as the values behind the keys
            // play no part.
            return pairing::http::Response{200, "application/json", true,
                                           R"({"paired":true,"remainingSeconds":7})"};
        });
    });
    EXPECT_TRUE(pairing::probe("127.0.0.1", server->port(), 200ms));
    server->stop();
    t.join();
}

TEST(Scan, TvAddressJson) {
    EXPECT_EQ(Json(pairing::TvAddress{"10.77.5.23", 38888}).dump(), R"({"ip":"10.77.5.23","port":38888})");
}

// Runs only inside the namespace that tests/pairing/scan_netns.sh builds: lo, and a veth pair
// with 10.77.5.1/24 and 10.77.5.23/24, 10.77.5.40/24, 10.77.5.41/24 on its ends. Anywhere else a
// scan would reach a real network, so the test refuses to start unless it sees exactly that.
TEST(ScanNetns, FindsTheOneTelevisionOfTheSubnet) {
    if (std::getenv("CORVESSA_SCAN_NETNS") == nullptr)
        GTEST_SKIP() << "runs under tests/pairing/scan_netns.sh";
    auto pairs = system::interfaces::list_ipv4_addresses();
    ASSERT_TRUE(pairs);
    std::vector<std::string> ips;
    for (const auto& [name, ip] : *pairs) ips.push_back(ip);
    // Sorted so that the check does not depend on the order in which the kernel lists addresses.
    std::sort(ips.begin(), ips.end());
    ASSERT_EQ(ips,
              (std::vector<std::string>{"10.77.5.1", "10.77.5.23", "10.77.5.40", "10.77.5.41", "127.0.0.1"}));

    // One real match and two decoys: .40 sends the right reply in two pieces, and .41 has the key
    // in its body but a 404 status.
    FakeTv tv("10.77.5.23", 38888, {kInfoReply});
    FakeTv split("10.77.5.40", 38888, {kInfoHead, kInfoReply.substr(kInfoHead.size())});
    FakeTv not_found("10.77.5.41", 38888,
                     {"HTTP/1.1 404 Not Found\r\nContent-Length: 16\r\n\r\nremainingSeconds"});
    ASSERT_TRUE(tv.ok() && split.ok() && not_found.ok());

    LogLines logs;
    const auto t0 = std::chrono::steady_clock::now();
    const auto found = pairing::scan_for_tv({});
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(found);
    EXPECT_EQ(Json(*found).dump(), R"({"ip":"10.77.5.23","port":38888})");
    // Each decoy must have been asked exactly once, which shows that it was reached and rejected,
    // not passed over.
    EXPECT_EQ(split.requests().size(), 1u);
    EXPECT_EQ(not_found.requests().size(), 1u);
    EXPECT_LT(took, 5s);
    const auto lines = logs.summary();
    // Searched for and not compared as a full list, so other log lines may stand around these two.
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "INFO corvessa_lib::pairing::scan: 扫描网段: [\"10.77.5\"]"),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO corvessa_lib::pairing::scan: HTTP 扫描发现 TV: 10.77.5.23:38888"),
              lines.end());

    // The service's own address list in the same namespace: loopback left out, kernel order kept.
    auto mine = pairing::local_addresses();
    ASSERT_TRUE(mine);
    // The five addresses checked above less loopback.
    EXPECT_EQ(mine->size(), 4u);
    EXPECT_EQ(std::count(mine->begin(), mine->end(), "127.0.0.1"), 0);
}

TEST(ScanNetns, NoTelevisionAnswersNull) {
    if (std::getenv("CORVESSA_SCAN_NETNS") == nullptr)
        GTEST_SKIP() << "runs under tests/pairing/scan_netns.sh";
    auto pairs = system::interfaces::list_ipv4_addresses();
    ASSERT_TRUE(pairs);
    // Looser than the exact list above, but any address outside loopback and 10.77.5.x still ends
    // the test before a packet is sent.
    for (const auto& [name, ip] : *pairs)
        ASSERT_TRUE(ip == "127.0.0.1" || ip.rfind("10.77.5.", 0) == 0) << ip;
    pairing::ScanOptions o;
    // A short wait per probe keeps a scan in which nobody answers from taking long.
    o.timeout = 50ms;
    EXPECT_FALSE(pairing::scan_for_tv(o));
}

}  // namespace
}  // namespace corvessa
