// The TCP check of the browser's proxy address against real sockets on 127.0.0.1: a listener,
// a closed port, and a listener whose queue is full, which lets connection attempts hang.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "browser/proxy_check.h"

namespace corvessa::browser::session {
namespace {

// A socket bound to 127.0.0.1 on a free port; listening with `backlog`, or closed again when
// `listen_on` is false (the port then refuses).
struct Loopback {
    int fd = -1;
    std::uint16_t port = 0;
    std::vector<int> clients;

    Loopback(bool listen_on, int backlog = 16) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (listen_on) {
            EXPECT_EQ(::listen(fd, backlog), 0);
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    // Fills the accept queue of a listener with backlog 0: the kernel then drops new attempts.
    void fill_queue() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        for (int i = 0; i < 4; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            clients.push_back(c);
        }
        ::usleep(100000);
    }
    ~Loopback() {
        for (int c : clients) ::close(c);
        if (fd >= 0) ::close(fd);
    }
};

TEST(ProxyCheck, OutcomesOfRealConnectionAttempts) {
    Loopback listening(true);
    const auto up = check_proxy_availability("127.0.0.1", listening.port);
    EXPECT_TRUE(up.available);
    ASSERT_TRUE(up.latency_ms);
    EXPECT_LT(*up.latency_ms, 1000u);
    EXPECT_FALSE(up.error);

    // A name is resolved as part of the attempt (here from the hosts file).
    EXPECT_TRUE(check_proxy_availability("localhost", listening.port).available);

    Loopback closed(false);
    const auto down = check_proxy_availability("127.0.0.1", closed.port);
    EXPECT_FALSE(down.available);
    EXPECT_FALSE(down.latency_ms);
    EXPECT_EQ(down.error.value_or(""), "Connection failed: Connection refused (os error 111)");
    EXPECT_EQ(
        proxy_check_to_json(down).dump(),
        R"x({"available":false,"latency_ms":null,"error":"Connection failed: Connection refused (os error 111)"})x");

    Loopback full(true, 0);
    full.fill_queue();
    const auto hung = check_proxy_availability("127.0.0.1", full.port, std::chrono::milliseconds(300));
    EXPECT_FALSE(hung.available);
    EXPECT_EQ(hung.error.value_or(""), "Connection timeout");
}

TEST(BrowserErrors, RecordsAndTheirTwoKeyOrders) {
    const auto not_open = browser_error_to_json(browser_not_open());
    std::vector<std::string> keys;
    for (const auto& [k, v] : not_open.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"code", "message", "timestamp", "recoverable", "suggested_action"}));
    EXPECT_EQ(not_open["code"], "E7005");
    EXPECT_EQ(not_open["message"], "浏览器未打开");
    EXPECT_EQ(not_open["suggested_action"], "请先打开浏览器");

    keys.clear();
    const auto rejection = browser_error_rejection(proxy_unavailable(std::nullopt));
    for (const auto& [k, v] : rejection.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"code", "message", "recoverable", "suggested_action", "timestamp"}));

    const struct {
        std::optional<std::string> details;
        const char* message;
    } cases[] = {{std::nullopt, "代理隧道不可用"}, {"Connection timeout", "Connection timeout"}, {"", ""}};
    for (const auto& c : cases) {
        const auto j = browser_error_to_json(proxy_unavailable(c.details));
        EXPECT_EQ(j["code"], "E7002");
        EXPECT_EQ(j["message"], c.message);
        EXPECT_EQ(j["recoverable"], true);
        EXPECT_EQ(j["suggested_action"], "请确保 VPN 已连接");
    }
}

}  // namespace
}  // namespace corvessa::browser::session
