// The controller client against a canned server on loopback: what each operation sends, which
// time-out applies and which error each kind of answer becomes.
#include <gtest/gtest.h>

#include "core/api.h"
#include "core_test_support.h"

namespace corvessa::core::api {
namespace {

using core_test::CannedServer;

// Three clients share one server and requests() keeps the order of arrival, so seen[0] to seen[2]
// belong to plain, empty and secret. With nullopt no Authorization header is sent at all.
TEST(MihomoApi, BaseUrlLosesTrailingSlashesAndSecretDecidesTheHeader) {
    CannedServer s(200, "OK", R"({"version":"v1"})");
    MihomoApi plain(s.url() + "///", std::nullopt);
    EXPECT_EQ(plain.base_url(), s.url());
    ASSERT_TRUE(plain.health_check().ok());
    MihomoApi empty(s.url() + "/", std::string());
    ASSERT_TRUE(empty.health_check().ok());
    MihomoApi secret(s.url(), std::string("s3cr3t"));
    ASSERT_TRUE(secret.health_check().ok());

    auto seen = s.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, "/version");
    EXPECT_FALSE(seen[0].header("Authorization").has_value());
    // A present but empty secret is still sent: "Bearer " alone (the server trims the blank).
    ASSERT_TRUE(seen[1].header("Authorization").has_value());
    EXPECT_EQ(seen[1].header("Authorization")->rfind("Bearer", 0), 0u);
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer s3cr3t");
}

TEST(MihomoApi, DelayTestEncodesNameAndUrlAndMapsStatuses) {
    {
        CannedServer s(200, "OK", R"({"delay":87})");
        MihomoApi api(s.url(), std::nullopt);
        auto d = api.test_delay("HK 01", "a:b/c d", 5000);
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(*d, 87u);
        // The blank becomes %20, not +, and the colon and slash are escaped too, so "a:b/c d"
        // stays one query value.
        EXPECT_EQ(s.requests().at(0).target, "/proxies/HK%2001/delay?url=a%3Ab%2Fc%20d&timeout=5000");
        (void)api.test_delay("香港-1.a_b~", "u", 1);
        // Names are escaped byte by byte in UTF-8: the two Chinese characters give six escapes,
        // while letters, digits and - . _ ~ pass unchanged.
        EXPECT_EQ(s.requests().at(1).target, "/proxies/%E9%A6%99%E6%B8%AF-1.a_b~/delay?url=u&timeout=1");
    }
    {
        CannedServer s(504, "Gateway Timeout", R"({"message":"Timeout"})");
        auto d = MihomoApi(s.url(), std::nullopt).test_delay("hk", "u", 100);
        ASSERT_FALSE(d.ok());
        // A 504 becomes 3002, while the 503 below becomes 4001 with the node's name as its text,
        // so a caller can tell a time-out from a failed test.
        EXPECT_EQ(d.error().code(), 3002);
    }
    {
        CannedServer s(503, "Service Unavailable", R"({"message":"An error occurred in the delay test"})");
        auto d = MihomoApi(s.url(), std::nullopt).test_delay("hk", "u", 100);
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(d.error().code(), 4001);
        EXPECT_EQ(d.error().text(), "hk");
    }
    {
        // A 200 is not enough: a delay of -3 makes the answer unreadable (4003) instead of
        // wrapping round to a huge unsigned number.
        CannedServer s(200, "OK", R"({"delay":-3})");
        auto d = MihomoApi(s.url(), std::nullopt).test_delay("hk", "u", 100);
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(d.error().code(), 4003);
    }
}

TEST(MihomoApi, ConfigurationChangesSendTheirBodies) {
    CannedServer s(204, "No Content", "");
    MihomoApi api(s.url(), std::nullopt);
    ConfigPatch mode;
    mode.mode = "global";
    ASSERT_TRUE(api.patch_config(mode).ok());
    // A patch with no field set still goes out, as "{}": unset fields are left out of the body,
    // not sent as null.
    ASSERT_TRUE(api.patch_config(ConfigPatch{}).ok());
    ASSERT_TRUE(api.reload_config("/data/runtime.yaml", true).ok());
    ASSERT_TRUE(api.reload_config("/data/runtime.yaml", false).ok());
    auto seen = s.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "PATCH");
    EXPECT_EQ(seen[0].body, R"({"mode":"global"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body, "{}");
    EXPECT_EQ(seen[2].method, "PUT");
    EXPECT_EQ(seen[2].target, "/configs?force=true");
    EXPECT_EQ(seen[2].body, R"({"path":"/data/runtime.yaml","payload":""})");
    // Without force the query is dropped whole, not sent as force=false.
    EXPECT_EQ(seen[3].target, "/configs");
}

TEST(MihomoApi, FailureStatusesBecomeTheirErrors) {
    {
        CannedServer s(400, "Bad Request", R"({"message":"path is not a absolute path"})");
        auto st = MihomoApi(s.url(), std::nullopt).reload_config("x.yaml", false);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().code(), 5002);
        EXPECT_EQ(st.error().text(), "config");
        // The second text is the server's raw body, JSON wrapping included, not the message taken
        // out of it.
        EXPECT_EQ(st.error().text2(), R"({"message":"path is not a absolute path"})");
    }
    {
        CannedServer s(404, "Not Found", "");
        auto st = MihomoApi(s.url(), std::nullopt).close_connection("abc");
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().code(), 3003);
        // With an empty body the text is built from the status line: the code 404 and its reason
        // phrase.
        EXPECT_EQ(st.error().text(), "关闭连接失败: 404 Not Found");
        EXPECT_EQ(s.requests().at(0).target, "/connections/abc");
    }
    {
        CannedServer s(401, "Unauthorized", R"({"message":"Unauthorized"})");
        MihomoApi api(s.url(), std::nullopt);
        auto h = api.health_check();
        ASSERT_FALSE(h.ok());
        EXPECT_EQ(h.error().code(), 3002);
        // The status is not looked at here: the refusal has no "proxies" and fails to read.
        auto p = api.get_proxies();
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error().code(), 4003);
    }
    {
        CannedServer s(500, "Internal Server Error", R"({"nothing":1})");
        auto c = MihomoApi(s.url(), std::nullopt).get_config();
        // This 500 still reads as a configuration, because its body is a JSON object: the unknown
        // key is ignored and the absent port stays empty.
        ASSERT_TRUE(c.ok());
        EXPECT_FALSE(c->mixed_port.has_value());
    }
}

TEST(MihomoApi, UnreachableControllerFailsFastAsNetworkError) {
    // The port was free a moment ago, so nothing is expected to listen there and the connection
    // should be refused at once.
    const auto port = core_test::free_port();
    MihomoApi api("http://127.0.0.1:" + std::to_string(port), std::nullopt);
    const auto t0 = std::chrono::steady_clock::now();
    auto h = api.health_check();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().code(), 4003);
    EXPECT_EQ(api.get_traffic().error().code(), 4003);
}

TEST(MihomoApi, TrafficIsUploadThenDownload) {
    // The body names the download total first and has null connections, so the test fails if the
    // pair follows the order of the JSON or if null counts as an error.
    CannedServer s(200, "OK", R"({"downloadTotal":300,"uploadTotal":100,"connections":null,"memory":0})");
    auto t = MihomoApi(s.url(), std::nullopt).get_traffic();
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->first, 100u);
    EXPECT_EQ(t->second, 300u);
}

}  // namespace
}  // namespace corvessa::core::api
