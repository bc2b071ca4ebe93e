// The HTTP client against the stand-in service on 127.0.0.1.
#include <gtest/gtest.h>

#include "../api/discovery_support.h"
#include "utils/http.h"

namespace corvessa::discovery_testing {
namespace {

using utils::http::Client;
using utils::http::ClientConfig;
using utils::http::HttpError;
using utils::http::Request;

// Each test starts with one running listener, "a", on a port the system picks. Rules, counters and
// url() all refer to it by that name.
class HttpClientTest : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        // Port 0 asks for a free port, so runs side by side do not collide. A fatal failure in
        // SetUp makes gtest skip the test body.
        ASSERT_GT(standin.add_http_listener("a", 0), 0);
    }
};

TEST_F(HttpClientTest, SendsUserAgentAndReadsStatusHeadersAndBody) {
    standin.set_rule("a", "/x", Rule{418, R"({"k":1})", "application/json", 0});
    ClientConfig cfg;
    cfg.user_agent = "TestAgent/1";
    auto r = Client(cfg).get(url("a", "/x"));
    // A 418 is still a completed transfer: the result is ok and only success() turns false, so a
    // caller has to check both.
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().status, 418);
    EXPECT_FALSE(r.value().success());
    EXPECT_EQ(r.value().body, R"({"k":1})");
    EXPECT_EQ(r.value().header("content-type").value_or(""), "application/json");
    EXPECT_EQ(standin.counter("a", "/x").last_user_agent, "TestAgent/1");
}

TEST_F(HttpClientTest, ErrorsAreClassified) {
    standin.set_rule("a", "/slow", Rule{200, "late", "text/plain", 3000});
    ClientConfig cfg;
    // The limit is a tenth of the 3000 ms delay in the rule, so the client gives up long before
    // the answer is due.
    cfg.timeout = std::chrono::milliseconds(300);
    auto slow = Client(cfg).get(url("a", "/slow"));
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().kind, HttpError::Kind::Timeout);

    // A port that was just free: nothing listens there.
    const int closed = standin.add_http_listener("closed", 0);
    standin.stop();
    auto refused = Client().get("http://127.0.0.1:" + std::to_string(closed) + "/");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect);
}

TEST_F(HttpClientTest, CancelFlagStopsTheTransfer) {
    standin.set_rule("a", "/slow", Rule{200, "late", "text/plain", 5000});
    // Atomic because the helper thread writes it while send() is reading it on this one.
    std::atomic<bool> cancel{false};
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    Request req;
    req.url = url("a", "/slow");
    // send() blocks this thread, so the flag has to be raised from another. The 200 ms pause lets
    // the request reach the service first, which the aborted count below depends on.
    auto r = Client().send(req, &cancel);
    // Join before any ASSERT: a failed one returns at once, and destroying a joinable thread ends
    // the process.
    t.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpError::Kind::Cancelled);
    // The service notices the dropped connection in its own time, so the counter is polled.
    EXPECT_TRUE(eventually([&] { return standin.counter("a", "/slow").aborted == 1; }));
}

TEST_F(HttpClientTest, EnvironmentProxiesAreNeverUsed) {
    // A proxy on a port where nothing listens would fail every request that used it.
    ScopedEnvVar p1("http_proxy", "http://127.0.0.1:9");
    // HTTP libraries differ in which spelling they read, so both are set, along with the catch-all
    // variable.
    ScopedEnvVar p2("HTTP_PROXY", "http://127.0.0.1:9");
    ScopedEnvVar p3("ALL_PROXY", "socks5h://127.0.0.1:9");
    standin.set_rule("a", "/x", Rule{200, "direct", "text/plain", 0});
    auto r = Client().get(url("a", "/x"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().body, "direct");
}

TEST_F(HttpClientTest, ExplicitProxyIsUsed) {
    ClientConfig cfg;
    cfg.proxy = "http://127.0.0.1:9";
    auto r = Client(cfg).get(url("a", "/x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpError::Kind::Connect);
    // Zero requests rules out a quiet fallback to a direct connection after the proxy failed.
    EXPECT_EQ(standin.counter("a", "/x").requests, 0u);
}

TEST_F(HttpClientTest, FixedAddressAndHostOverride) {
    // The name never reaches a resolver: the fixed entry maps it to loopback for any port.
    standin.set_rule("a", "/x", Rule{200, "ok", "text/plain", 0});
    ClientConfig cfg;
    // The entry is in mixed case and the URL below in lower case, so the lookup has to ignore
    // case.
    cfg.fixed_addresses.push_back({"Panel.Invalid", {"127.0.0.1"}});
    cfg.host_override = "virtual.example:1234";
    const std::string target = "http://panel.invalid:" + std::to_string(standin.port_of("a")) + "/x";
    auto r = Client(cfg).get(target);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Only the Host header changes; the connection still goes to the port in the URL, not to 1234.
    EXPECT_EQ(standin.counter("a", "/x").last_host, "virtual.example:1234");

    // A Host value with a control character is not sent; the request still goes out.
    cfg.host_override = std::string("bad\nvalue");
    r = Client(cfg).get(target);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(standin.counter("a", "/x").last_host, "panel.invalid:" + std::to_string(standin.port_of("a")));
}

TEST_F(HttpClientTest, ResolveHookAnswersUnlistedNames) {
    standin.set_rule("a", "/x", Rule{200, "hooked", "text/plain", 0});
    ClientConfig cfg;
    std::vector<std::string> asked;
    cfg.resolve_hook = [&](const std::string& host) -> std::optional<std::vector<std::string>> {
        asked.push_back(host);
        return std::vector<std::string>{"127.0.0.1"};
    };
    auto r = Client(cfg).get("http://hooked.invalid:" + std::to_string(standin.port_of("a")) + "/x");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().body, "hooked");
    // One entry means one call for the request, with the host name stripped of its port.
    EXPECT_EQ(asked, std::vector<std::string>{"hooked.invalid"});
}

TEST(HttpUrl, ParseUrlTable) {
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        int port;  // -1: none
    };
    // A port equal to the scheme's default is reported as none: 443 under https gives -1, while
    // 8443 is kept.
    const Case cases[] = {
        {"https://a.example.com:8443/x", true, "https", "a.example.com", 8443},
        {"https://a.example.com:443/x", true, "https", "a.example.com", -1},
        {"http://A.Example.COM/", true, "http", "a.example.com", -1},
        {"https://[2001:db8::1]:443/", true, "https", "[2001:db8::1]", -1},
        {"a.example.com", false, "", "", -1},
        {"localhost", false, "", "", -1},
        {"", false, "", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto p = utils::http::parse_url(c.url);
        ASSERT_EQ(p.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(p->scheme, c.scheme);
        EXPECT_EQ(p->host, c.host);
        EXPECT_EQ(p->port ? *p->port : -1, c.port);
    }
}

}  // namespace
}  // namespace corvessa::discovery_testing
