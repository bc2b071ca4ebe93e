// The pairing service with a hand-moved clock: reuse of a waiting session, the countdown, pairing
// over the real socket, expiry at 300 s, stop, and the start failures. The server listens on
// 127.0.0.1 and on ports the test finds free.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include <dirent.h>

#include "pairing/service.h"
#include "unit/pairing/log_lines.h"
#include "unit/pairing/pairing_support.h"

namespace corvessa {
namespace {

using namespace pairing_testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// A listener on 127.0.0.1 (port 0: any free one); closed with the object.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    explicit Listener(std::uint16_t want = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Ports left in TIME-WAIT by earlier connections on a busy machine are still free to listen on.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(want);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

std::uint16_t free_port() {
    Listener l;
    return l.port;
}

// The listening socket on `port` among this process's descriptors, or -1.
int listening_fd(std::uint16_t port) {
    DIR* dir = ::opendir("/proc/self/fd");
    int found = -1;
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        const int fd = std::atoi(e->d_name);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int listening = 0;
        socklen_t llen = sizeof listening;
        if (fd > 2 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
            a.sin_family == AF_INET && ntohs(a.sin_port) == port &&
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &llen) == 0 && listening == 1)
            found = fd;
    }
    if (dir) ::closedir(dir);
    return found;
}

template <class T>
const T& ok(const pairing::Answer<T>& a) {
    if (a.index() == 1) ADD_FAILURE() << std::get<1>(a);
    static const T empty{};
    return a.index() == 0 ? std::get<0>(a) : empty;
}

class Service : public ::testing::Test {
protected:
    pairing::ServiceOptions options(std::uint16_t first, std::uint16_t last) {
        pairing::ServiceOptions o;
        o.clock = clock.fn();
        o.first_port = first;
        o.last_port = last;
        o.bind_host = "127.0.0.1";
        o.addresses = [] { return std::vector<std::string>{"192.168.1.20", "10.0.0.7"}; };
        return o;
    }
    ManualClock clock;
};

TEST_F(Service, AWaitingSessionIsAnsweredAgainWithItsRemainingSeconds) {
    const auto port = free_port();
    pairing::PairingService svc(options(port, port));
    const auto first = ok(svc.start());
    ASSERT_EQ(first.code.size(), 6u);
    EXPECT_GE(std::stoi(first.code), 100000);
    EXPECT_EQ(first.port, port);
    EXPECT_EQ(Json(first).dump(),
              R"({"code":")" + first.code + R"(","port":)" + std::to_string(port) +
                  R"(,"addresses":["192.168.1.20","10.0.0.7"],"validSeconds":300,"paired":false})");
    clock.advance(10400ms);
    const auto again = ok(svc.start());
    EXPECT_EQ(again.code, first.code);
    EXPECT_EQ(again.port, first.port);
    EXPECT_EQ(again.addresses, first.addresses);
    EXPECT_EQ(again.valid_seconds, 290u);
    // The countdown is the poll's; the stored session keeps 300.
    EXPECT_EQ(ok(svc.poll()).valid_seconds, 290u);
    EXPECT_EQ(svc.status()->valid_seconds, 300u);
    // At exactly 300 s the reuse test fails (below 300 only): a new session is made.
    clock.advance(289600ms);
    const auto fresh = ok(svc.start());
    EXPECT_EQ(fresh.valid_seconds, 300u);
    EXPECT_FALSE(fresh.paired);
}

TEST_F(Service, PairingThenExpiry) {
    const auto port = free_port();
    pairing::PairingService svc(options(port, port));
    const auto s = ok(svc.start());
    clock.advance(12000ms);
    EXPECT_EQ(Json(ok(svc.poll())).dump().find("token"), std::string::npos);
    const std::string body = R"({"code":")" + s.code + R"(","token":"tok-9","email":"tv@example.com"})";
    EXPECT_NE(round_trip(port, post("/pairing/authorize", body)).find("200 OK"), std::string::npos);
    const auto paired = ok(svc.poll());
    EXPECT_TRUE(paired.paired);
    EXPECT_EQ(paired.valid_seconds, 300u);
    EXPECT_EQ(Json(paired).dump(),
              R"({"code":")" + s.code + R"(","port":)" + std::to_string(port) +
                  R"(,"addresses":["192.168.1.20","10.0.0.7"],"validSeconds":300,"paired":true,)"
                  R"("token":"tok-9","email":"tv@example.com"})");

    clock.advance(288000ms);  // exactly 300 s: still valid
    EXPECT_TRUE(svc.status().has_value());
    EXPECT_TRUE(ok(svc.poll()).paired);
    clock.advance(500ms);
    EXPECT_FALSE(svc.status().has_value());
    EXPECT_EQ(std::get<1>(svc.poll()), "配对已过期");
    // The first request past the lifetime clears the session.
    EXPECT_NE(round_trip(port, "GET /pairing/info HTTP/1.1\r\n\r\n").find("410 Gone"), std::string::npos);
    EXPECT_EQ(std::get<1>(svc.poll()), "无活动的配对会话");
    // A start now signals the old server and builds a new one.
    const auto next = ok(svc.start());
    EXPECT_FALSE(next.paired);
    EXPECT_EQ(Json(next).dump().find("token"), std::string::npos);
}

TEST_F(Service, StopFreesThePortAndLogsOnce) {
    const auto port = free_port();
    LogLines logs;
    pairing::PairingService svc(options(port, static_cast<std::uint16_t>(port + 1)));
    EXPECT_EQ(std::get<1>(svc.poll()), "无活动的配对会话");
    EXPECT_FALSE(svc.status().has_value());
    const auto s = ok(svc.start());
    EXPECT_EQ(s.port, port);
    svc.stop();
    svc.stop();
    EXPECT_FALSE(svc.running());
    EXPECT_EQ(std::get<1>(svc.poll()), "无活动的配对会话");
    // The server ends at once on the stop signal and its port is free for the next start.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    int fd = 0;
    while ((fd = connect_loopback(port)) >= 0 && std::chrono::steady_clock::now() < deadline) {
        ::close(fd);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_LT(fd, 0);
    EXPECT_EQ(ok(svc.start()).port, port);
    svc.stop();
    std::this_thread::sleep_for(100ms);
    // The stop's line and the server thread's own may come in either order.
    auto lines = logs.summary();
    const std::string P = "INFO corvessa_lib::pairing::service: ";
    std::vector<std::string> want{
        P + "配对服务已启动，端口: " + std::to_string(port), P + "配对服务已停止", P + "配对服务器已停止",
        P + "配对服务已启动，端口: " + std::to_string(port), P + "配对服务已停止", P + "配对服务器已停止"};
    std::sort(lines.begin(), lines.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
}

TEST_F(Service, AServerThatEndsOnItsOwnFreesItsSlot) {
    const auto port = free_port();
    pairing::PairingService svc(options(port, static_cast<std::uint16_t>(port + 2)));
    const auto first = ok(svc.start());
    const int fd = listening_fd(first.port);
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_RDWR);  // the listening socket fails under the server
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (svc.running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(svc.running());
    EXPECT_EQ(std::get<1>(svc.poll()), "无活动的配对会话");
    EXPECT_FALSE(svc.status().has_value());
    // A start builds a live server instead of answering for the dead one.
    const auto next = ok(svc.start());
    EXPECT_NE(round_trip(next.port, "GET /pairing/info HTTP/1.1\r\n\r\n").find("200 OK"), std::string::npos);
}

TEST_F(Service, StartFailures) {
    // Every port of the range taken by another program.
    // Two neighbouring ports held by listeners of our own (other tests may hold some nearby). They
    // are picked below the ephemeral range: the neighbour of a kernel-chosen port is where a busy
    // machine's outgoing connections go.
    std::unique_ptr<Listener> a, b;
    std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> base(20000, 31000);
    for (int attempt = 0; attempt < 200 && !(b && b->port != 0 && b->port == a->port + 1); ++attempt) {
        const auto first = static_cast<std::uint16_t>(base(pick));
        a = std::make_unique<Listener>(first);
        b = std::make_unique<Listener>(static_cast<std::uint16_t>(first + 1));
    }
    ASSERT_TRUE(b && b->port != 0 && b->port == a->port + 1);
    pairing::PairingService taken(options(a->port, b->port));
    EXPECT_EQ(std::get<1>(taken.start()), "无法找到可用端口，请检查端口 38888-38897 是否被占用");
    EXPECT_FALSE(taken.running());

    auto o = options(free_port(), 0);
    o.last_port = o.first_port;
    o.addresses = [] { return std::optional<std::vector<std::string>>(); };
    pairing::PairingService no_address(o);
    EXPECT_EQ(std::get<1>(no_address.start()), "无法获取本机 IP 地址，请检查网络连接");
    EXPECT_FALSE(no_address.running());
}

TEST_F(Service, CodesAreSixDigitsAndVary) {
    const auto port = free_port();
    pairing::PairingService svc(options(port, static_cast<std::uint16_t>(port + 3)));
    std::set<std::string> codes;
    for (int i = 0; i < 5; ++i) {
        svc.stop();
        std::this_thread::sleep_for(20ms);
        const auto s = ok(svc.start());
        ASSERT_EQ(s.code.size(), 6u);
        EXPECT_TRUE(std::all_of(s.code.begin(), s.code.end(), [](char c) { return c >= '0' && c <= '9'; }));
        EXPECT_NE(s.code[0], '0');
        codes.insert(s.code);
    }
    EXPECT_GE(codes.size(), 4u);
}

}  // namespace
}  // namespace corvessa
