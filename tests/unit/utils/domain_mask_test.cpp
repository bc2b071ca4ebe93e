// The domain mask: switching it, the resolver, and masked clients against an HTTPS stand-in
// whose certificate is issued by a CA made for the test.
#include <gtest/gtest.h>

#include "../api/discovery_support.h"
#include "api/gateway.h"
#include "commands/config/oss.h"
#include "state/file.h"
#include "utils/domain_mask.h"

namespace corvessa::discovery_testing {
namespace {

using models::config::CustDomain;
namespace dm = utils::domain_mask;

// Holds the runtime's mutex in shared mode only while it looks at the optional, so the answer is a
// snapshot. It takes the lock itself, so call it where this thread does not already hold that
// mutex.
bool mask_on() {
    std::shared_lock lock(dm::DOMAIN_MASK_RUNTIME().mutex);
    return dm::DOMAIN_MASK_RUNTIME().mask.has_value();
}

// Each row is applied on top of an already active mask, which makes three outcomes
// distinguishable: a success replaces the old mask, a success with a disabled domain removes it,
// and a failure leaves the old target in place.
TEST(DomainMaskSwitch, ValidationTable) {
    // on_after is true for failing rows too, because the earlier mask survives a rejected change.
    // override_stored is compared only when a row both succeeds and leaves a mask on, so its value
    // is ignored in the other rows.
    struct Case {
        CustDomain cd;
        std::string target;
        std::optional<std::string> override_in;
        bool ok;
        bool on_after;
        std::optional<std::string> override_stored;
    };
    const CustDomain good{true, "edge.example.net", "https://c.example.com", false};
    // The first two rows show the override being trimmed: "  c.example.com  " is stored as
    // "c.example.com", while three blanks count as no override. The disabled row succeeds even
    // with "not a url", so the target is not validated when the mask is being switched off. The
    // rest fail on a blank domain, an empty address name, an ftp scheme and a target without a
    // scheme.
    const Case cases[] = {
        {good, "https://c.example.com/", std::string("  c.example.com  "), true, true,
         std::string("c.example.com")},
        {good, "https://c.example.com/", std::string("   "), true, true, std::nullopt},
        {CustDomain{false, "", "", false}, "not a url", std::nullopt, true, false, std::nullopt},
        {CustDomain{true, "edge", " \t", false}, "https://c.example.com/", std::nullopt, false, true,
         std::nullopt},
        {CustDomain{true, "", "https://c", false}, "https://c.example.com/", std::nullopt, false, true,
         std::nullopt},
        {good, "ftp://c.example.com/", std::nullopt, false, true, std::nullopt},
        {good, "c.example.com", std::nullopt, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Start from an active mask: failures must leave it as it was.
        ASSERT_TRUE(
            dm::set_domain_mask_config_with_target(good, "https://old.example.com", std::nullopt).ok());
        Status s = dm::set_domain_mask_config_with_target(c.cd, c.target, c.override_in);
        EXPECT_EQ(s.ok(), c.ok);
        if (!s.ok()) {
            // Every kind of rejected input reports the same code, so callers cannot tell the
            // causes apart by code alone.
            EXPECT_EQ(s.error().code(), 5001);
        }
        EXPECT_EQ(mask_on(), c.on_after);
        if (c.ok && c.on_after) {
            // The lock is confined to this block, so it is released before the next round calls
            // the setter again.
            std::shared_lock lock(dm::DOMAIN_MASK_RUNTIME().mutex);
            EXPECT_EQ(dm::DOMAIN_MASK_RUNTIME().mask->host_override, c.override_stored);
            // Setting a mask does not look up addresses; the resolver test below shows the cache
            // being filled by the first resolve.
            EXPECT_TRUE(dm::DOMAIN_MASK_RUNTIME().mask->cached_addrs.empty());
        }
        if (!c.ok) {
            std::shared_lock lock(dm::DOMAIN_MASK_RUNTIME().mutex);
            EXPECT_EQ(dm::DOMAIN_MASK_RUNTIME().mask->target_domain, "https://old.example.com");
        }
    }
    dm::clear_domain_mask_config();
    EXPECT_FALSE(mask_on());
    // Clearing when no mask is set must be harmless, so the call is repeated.
    dm::clear_domain_mask_config();
    EXPECT_FALSE(mask_on());
}

TEST(DomainMaskNames, HostTable) {
    // Normalising lower-cases the name and drops all trailing dots, not just one.
    EXPECT_EQ(dm::normalize_host("C.Example.COM.."), "c.example.com");
    EXPECT_EQ(api::gateway::extract_host("edge.example.net:8443"), "edge.example.net");
    // An IPv6 literal keeps its brackets, and only the port after them is removed.
    EXPECT_EQ(api::gateway::extract_host("https://[2001:db8::1]:443/"), "[2001:db8::1]");
    EXPECT_EQ(api::gateway::extract_host("https://Edge.Example.net/x"), "edge.example.net");
    EXPECT_EQ(api::gateway::extract_host("localhost"), "localhost");
}

// Both the address name and the unrelated host are literal loopback addresses, so the expected
// results do not depend on a DNS server.
TEST(DomainMaskResolverTest, TargetGetsIpDomainAddressesOthersResolveNormally) {
    dm::clear_domain_mask_config();
    ASSERT_TRUE(
        dm::set_domain_mask_config_with_target(CustDomain{true, "127.0.0.1", "https://c.example.com", false},
                                               "https://c.example.com/", std::nullopt)
            .ok());
    const dm::DomainMaskResolver resolver;
    // Upper case, a trailing dot and a port are all present, yet the name must still match the
    // target host c.example.com and yield 127.0.0.1.
    auto masked = resolver.resolve("C.Example.COM.:443");
    ASSERT_TRUE(masked.ok());
    EXPECT_EQ(masked.value(), std::vector<std::string>{"127.0.0.1"});
    {
        std::shared_lock lock(dm::DOMAIN_MASK_RUNTIME().mutex);
        EXPECT_EQ(dm::DOMAIN_MASK_RUNTIME().mask->cached_addrs, std::vector<std::string>{"127.0.0.1"});
    }
    auto other = resolver.resolve("127.0.0.2");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other.value(), std::vector<std::string>{"127.0.0.2"});
    dm::clear_domain_mask_config();
}

// Gives each test a fresh CA and an HTTPS listener whose certificate names panel.masked.test.
// Clients can reach that name only through the mask's localhost address.
class MaskedHttpsTest : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        certs = root / "certs";
        fs::create_directories(certs);
        auto made = make_test_ca(certs, "panel.masked.test");
        ASSERT_TRUE(made.has_value()) << "openssl could not make the test CA";
        ca = *made;
        // Port 0 asks for any free port, and the returned number is kept because target() builds
        // the URL from it.
        port = standin.add_https_listener("tls", 0, ca.leaf_pem.string(), ca.leaf_key.string());
        ASSERT_GT(port, 0);
        standin.set_rule("tls", "/x", Rule{200, "secret", "text/plain", 0});
        // This default is shared by the whole process, so set-up installs this test's CA again
        // even if an earlier test replaced it.
        utils::http::set_default_ca_bundle_for_testing(ca.ca_pem.string());
    }
    // Has no trailing slash, so tests can append a path directly and compare it with the selected
    // API address.
    std::string target() { return "https://panel.masked.test:" + std::to_string(port); }
    fs::path certs;
    TestCa ca;
    int port = 0;
};

TEST_F(MaskedHttpsTest, MaskedClientReachesTheTargetThroughIpDomainWithVerifiedCertificate) {
    ASSERT_TRUE(dm::set_domain_mask_config_with_target(CustDomain{true, "localhost", target(), true},
                                                       target(), api::oss::OssClient::host_from_url(target()))
                    .ok());
    auto client = dm::build_http_client(std::chrono::seconds(5), "MaskTest/1");
    ASSERT_TRUE(client.ok()) << client.error().display();
    EXPECT_TRUE(client->config().http1_only);
    auto r = client->get(target() + "/x");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().body, "secret");
    const auto seen = standin.counter("tls", "/x");
    // The connection goes to localhost, but the server must still see the target's name and port
    // in the Host header.
    EXPECT_EQ(seen.last_host, "panel.masked.test:" + std::to_string(port));
    EXPECT_EQ(seen.last_user_agent, "MaskTest/1");

    // open_not_safe is on, and yet a certificate for another name is refused...
    ASSERT_TRUE(dm::set_domain_mask_config_with_target(
                    CustDomain{true, "localhost", "https://other.masked.test", true},
                    "https://other.masked.test:" + std::to_string(port), std::nullopt)
                    .ok());
    auto other = dm::build_http_client(std::chrono::seconds(5), "MaskTest/1");
    ASSERT_TRUE(other.ok());
    auto refused = other->get("https://other.masked.test:" + std::to_string(port) + "/x");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, utils::http::HttpError::Kind::Connect);

    // ... and so is a server whose CA the client does not trust.
    fs::create_directories(certs / "other");
    // The second CA issues a leaf for the same host name, but the listener keeps serving the first
    // one. Only the new CA file is installed as the default bundle.
    auto stranger = make_test_ca(certs / "other", "panel.masked.test");
    ASSERT_TRUE(stranger.has_value());
    utils::http::set_default_ca_bundle_for_testing(stranger->ca_pem.string());
    auto untrusted = client->get(target() + "/x");
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().kind, utils::http::HttpError::Kind::Connect);
    // Still one request, so neither refused connection got as far as the rule for /x.
    EXPECT_EQ(standin.counter("tls", "/x").requests, 1u);
}

// With no mask set at build time, the client carries no fixed addresses, no resolve hook and no
// HTTP/1-only restriction, unlike the masked client above.
TEST_F(MaskedHttpsTest, ClientBuiltWithoutMaskStaysUnmasked) {
    dm::clear_domain_mask_config();
    auto client = dm::build_http_client(std::chrono::seconds(5), "UA");
    ASSERT_TRUE(client.ok());
    EXPECT_TRUE(client->config().fixed_addresses.empty());
    EXPECT_FALSE(static_cast<bool>(client->config().resolve_hook));
    EXPECT_FALSE(client->config().http1_only);
}

TEST_F(MaskedHttpsTest, CustomDomainIsChosenBehindTheMask) {
    ASSERT_GT(standin.add_http_listener("oss", 0), 0);
    ASSERT_GT(standin.add_http_listener("listed", 0), 0);
    use_links({url("oss", "/oss/c.txt")});
    // The custom domain is written with a trailing slash, while the selected address is expected
    // without it. The listed domain is a working alternative, so its zero request count proves
    // that the custom one was preferred.
    standin.set_oss_document(
        Json{{"domain", Json::array({url("listed", "")})},
             {"cust_domain", {{"status", "1"}, {"domain", target() + "/"}, {"ip_domain", "localhost"}}}});
    standin.set_rule("tls", "/api/v1/guest/comm/config", Rule{200, guest_body(), "application/json", 0});
    auto sel = api::oss::OssClient().init_api_config();
    ASSERT_TRUE(sel.ok()) << sel.error().display();
    EXPECT_EQ(sel->best_api, target());
    EXPECT_TRUE(mask_on());
    EXPECT_EQ(state::file::STATE_FILE_MANAGER().get_metadata("best_api"), target());
    EXPECT_EQ(standin.counter("tls", "/api/v1/guest/comm/config").last_host,
              "panel.masked.test:" + std::to_string(port));
    EXPECT_EQ(standin.counter("listed", "/api/v1/guest/comm/config").requests, 0u);

    // Reused within 300 seconds: the mask is switched on again for the custom domain and the
    // guest configuration is read through it.
    dm::clear_domain_mask_config();
    auto answer = commands::config::oss::init_oss_config();
    ASSERT_TRUE(answer.ok()) << answer.error().to_json_string();
    EXPECT_TRUE(mask_on());
    // The total covers one request from the first selection and one from this call.
    EXPECT_EQ(standin.counter("tls", "/api/v1/guest/comm/config").requests, 2u);

    // The custom domain failing falls back to the listed domains and clears the mask.
    ASSERT_TRUE(commands::config::oss::clear_oss_cache().ok());
    standin.set_rule("tls", "/api/v1/guest/comm/config", Rule{500, "{}", "application/json", 0});
    auto fallback = api::oss::OssClient().init_api_config();
    ASSERT_TRUE(fallback.ok()) << fallback.error().display();
    EXPECT_EQ(fallback->best_api, url("listed", ""));
    EXPECT_FALSE(mask_on());
}

}  // namespace
}  // namespace corvessa::discovery_testing
