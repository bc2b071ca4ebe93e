// The platform gateway road end to end against the stand-ins on 127.0.0.1: the TXT record on a
// DNS server, the gateway speaking the enciphered protocol (gzip inside), the panel behind it.
// With the brand's switch off nothing of the road may run: no DNS query, no gateway request.
#include <gtest/gtest.h>

#include "api/gateway.h"
#include "api/gateway_dns.h"
#include "commands/auth/sign_in.h"
#include "commands/auth/subscription_download.h"
#include "commands/auth/user_info.h"
#include "commands/config/oss.h"
#include "commands/config/oss_gateway.h"
#include "discovery_support.h"
#include "dns_responder.h"
#include "panel_api.h"

namespace corvessa::api::gateway {
namespace {

using discovery_testing::Json;

// The account is created in SetUp with these values. The password is also searched for in the
// outer requests, so it must be a text that would not turn up there by chance.
const char* kEmail = "road@valdorin.test";
const char* kPassword = "road-password-1";

class GatewayRoad : public discovery_testing::DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        // The active gateway is shared by the whole process, so it is cleared here and again in
        // TearDown to keep tests independent of their order.
        set_active_gateway(std::nullopt);
        panel = testbed::panel::install_panel_api_area(standin);
        panel->add_account({.email = kEmail, .password = kPassword, .plan_id = 1});
        testbed::panel::GatewayOptions gw;
        gw.client_id = constants::gateway_client_id();
        gw.key_base64 = constants::gateway_key();
        gw.site_config =
            Json{{"api_path", "api/v1"}, {"crisp_id", "crisp-7"}, {"uiControl", {{"showGiftCard", 0}}}};
        testbed::panel::install_gateway_area(standin, gw);
        testbed::panel::install_doh_area(standin, dns);
        ASSERT_GT(standin.add_http_listener("gw", 0), 0);
        ASSERT_GT(standin.add_http_listener("cd", 0), 0);
        ASSERT_GT(standin.add_http_listener("oss", 0), 0);
        ASSERT_GT(standin.add_http_listener("direct", 0), 0);
        const int dns_port = dns.start_udp(0);
        ASSERT_GT(dns_port, 0);
        // Every resolver of the race on 127.0.0.1: DoH on the stand-in (plain-text port, so
        // the TLS handshake fails), UDP on the responder.
        std::vector<Resolver> table;
        // These four entries cannot deliver a record, so a successful lookup has to come from the
        // UDP entries, and a failing DoH resolver must not end the race.
        for (const char* l : {"DoH-A", "DoH-B", "DoH-C", "DoH-D"})
            table.push_back({l, Resolver::Transport::Doh, "doh.test", "127.0.0.1",
                             static_cast<std::uint16_t>(standin.port_of("oss"))});
        for (const char* l : {"UDP-A", "UDP-B", "UDP-C"})
            table.push_back(
                {l, Resolver::Transport::Udp, "", "127.0.0.1", static_cast<std::uint16_t>(dns_port)});
        set_resolver_table_for_testing(table);
    }
    // The switch, the resolver table and the active gateway outlive the fixture object. Without
    // these resets a later test would query a responder that has stopped.
    void TearDown() override {
        set_road_enabled_for_testing(std::nullopt);
        set_resolver_table_for_testing(std::nullopt);
        set_active_gateway(std::nullopt);
        dns.stop();
        DiscoveryTest::TearDown();
    }
    // The payload is Base64 of the JSON text, cut in two halves that form one TXT record of two
    // strings. A reader has to join them before decoding. The same record is published under each
    // name that may be asked.
    void publish_txt(const Json& payload) {
        const std::string b64 = utils::base64::encode(payload.dump());
        for (const auto& name : commands::config::oss::gateway_txt_names())
            dns.set_records(name, {{b64.substr(0, b64.size() / 2), b64.substr(b64.size() / 2)}});
    }
    std::string push_path() const { return "/client/" + constants::gateway_client_id() + "/api/push"; }
    // Counts on all listeners by the outer path. Deciphered inner requests are logged under their
    // panel path and are not counted.
    std::size_t gateway_requests() const {
        std::size_t n = 0;
        for (const auto& r : standin.requests())
            if (r.path.rfind("/client/", 0) == 0) ++n;
        return n;
    }

    std::shared_ptr<testbed::panel::PanelApi> panel;
    testbed::panel::DnsResponder dns;
};

TEST_F(GatewayRoad, SwitchedOnDiscoveryAndSignInTravelThroughTheGateway) {
    set_road_enabled_for_testing(true);
    // The ftp address comes first to show that an unusable entry is passed over. The second ends
    // in a slash, which is gone from the bestApi expected below.
    publish_txt({{"cust_domain", {{{"status", true}, {"ip_domain", "127.0.0.1"}, {"domain", url("cd", "")}}}},
                 {"platform_gateway_url", {"ftp://127.0.0.1/", url("gw", "/")}}});

    auto init = commands::config::oss::init_oss_config();
    ASSERT_TRUE(init.ok()) << init.error().display();
    EXPECT_EQ((*init)["bestApi"], url("gw", ""));
    EXPECT_EQ((*init)["apiPath"], "api/v1");
    EXPECT_EQ((*init)["crispId"], "crisp-7");
    EXPECT_EQ((*init)["uiControl"], (Json{{"showSupport", true}, {"showGiftCard", false}}));
    EXPECT_EQ((*init)["appDescription"], "Valdorin stand-in panel") << "the guest configuration came through";
    // At least one, not an exact number, because several UDP resolvers take part in the race.
    EXPECT_GE(dns.udp_queries(), 1u);
    EXPECT_EQ(standin.requests("/api/v1/guest/comm/config", "gw/gateway").size(), 1u);
    EXPECT_TRUE(standin.requests("/api/v1/guest/comm/config", "gw").empty())
        << "nothing went to the panel directly";
    EXPECT_EQ(active_gateway(), url("gw", ""));
    {
        auto& slot = utils::domain_mask::DOMAIN_MASK_RUNTIME();
        // The mask is shared state and is read under its lock. The enclosing block releases the
        // lock before the sign-in below starts further requests.
        std::shared_lock lock(slot.mutex);
        ASSERT_TRUE(slot.mask.has_value()) << "the custom domain that answered is the mask";
        EXPECT_EQ(slot.mask->target_domain, url("cd", ""));
    }

    auto user = commands::auth::login(kEmail, kPassword);
    // The result is a variant: index 0 holds the user and index 1 the error text, which is read
    // only when the assertion fails.
    ASSERT_EQ(user.index(), 0u) << std::get<1>(user);
    EXPECT_EQ(std::get<0>(user).email, kEmail);
    const auto inner = standin.requests("/api/v1/passport/auth/login", "gw/gateway");
    ASSERT_EQ(inner.size(), 1u);
    // What the panel receives behind the gateway is the plain JSON body, so the enciphering leaves
    // no trace in the request itself.
    EXPECT_EQ(Json::parse(inner.front().body), (Json{{"email", kEmail}, {"password", kPassword}}));
    EXPECT_EQ(inner.front().header("Accept-Language"), "zh-CN,zh;q=0.9");
    // On the wire the path and the body are enciphered.
    for (const auto& outer : standin.requests(push_path(), "gw")) {
        // The header must be present yet must not show the path, and the password must not appear
        // in the body.
        EXPECT_EQ(outer.body.find(kPassword), std::string::npos);
        EXPECT_EQ(outer.header("X-Path").find("passport"), std::string::npos);
        EXPECT_FALSE(outer.header("X-Path").empty());
    }

    // The sign-in read the user through the gateway too.
    EXPECT_EQ(standin.requests("/api/v1/user/info", "gw/gateway").size(), 1u);
    EXPECT_EQ(standin.requests("/api/v1/user/getSubscribe", "gw/gateway").size(), 1u);
    auto info = commands::auth::get_user_info();
    ASSERT_EQ(info.index(), 0u) << std::get<1>(info);
    EXPECT_EQ(std::get<0>(info).email, kEmail);
    // The panel is reachable on the same listener without the gateway, so an empty list here
    // proves that the user was not read directly.
    EXPECT_TRUE(standin.requests("/api/v1/user/info", "gw").empty());
}

// The gateway itself works and only the panel's answer is bad, so the failure must not undo the
// choice of gateway.
TEST_F(GatewayRoad, AnUnreadableGuestConfigurationLeavesTheGatewaySelected) {
    set_road_enabled_for_testing(true);
    publish_txt({{"platform_gateway_url", {url("gw", "")}}});
    // The panel behind the gateway answers with a proxy's error page.
    standin.set_rule("*", "/api/v1/guest/comm/config",
                     discovery_testing::Rule{502, "<html>bad gateway</html>", "text/html"});

    auto init = commands::config::oss::init_oss_config();
    ASSERT_FALSE(init.ok());
    EXPECT_EQ(init.error().text(), "E_V2B_CONFIG");
    EXPECT_EQ(standin.requests("/api/v1/guest/comm/config", "gw/gateway").size(), 1u);
    // Panel calls already use the gateway: the sign-in goes through it.
    EXPECT_EQ(api::oss::get_global_api_config(), std::make_pair(url("gw", ""), std::string("api/v1")));
    auto user = commands::auth::login(kEmail, kPassword);
    ASSERT_EQ(user.index(), 0u) << std::get<1>(user);
    EXPECT_EQ(standin.requests("/api/v1/passport/auth/login", "gw/gateway").size(), 1u);

    // The subscription's user lookup goes through the gateway as the download does.
    standin.clear_requests();
    // The log was cleared just before, so the pushes checked below belong to this call and not to
    // the sign-in.
    auto saved = commands::auth::fetch_and_save_subscription();
    ASSERT_EQ(saved.index(), 0u) << std::get<1>(saved);
    const auto pushes = standin.requests(push_path(), "gw");
    ASSERT_FALSE(pushes.empty());
    // The check covers each push, the user lookup as well as the download: both must carry the
    // subscription's User-Agent.
    for (const auto& p : pushes) EXPECT_EQ(p.header("User-Agent"), constants::subscription_user_agent());
    EXPECT_EQ(standin.requests("/api/v1/user/getSubscribe", "gw/gateway").size(), 1u);
}

// Three addresses fail for three different reasons, and the outcome is a single error with neither
// a gateway nor a global address left behind.
TEST_F(GatewayRoad, WithoutAnAnsweringGatewayDiscoveryFails) {
    set_road_enabled_for_testing(true);
    // A gateway that holds another key, a closed port and an address that is no web address.
    testbed::panel::Standin foreign;
    testbed::panel::GatewayOptions other;
    // The client id is the right one, so the request finds the gateway's path and the key is the
    // only thing that differs.
    other.client_id = constants::gateway_client_id();
    other.key_base64 = utils::base64::encode(std::string(32, '\x01'));
    testbed::panel::install_gateway_area(foreign, other);
    const int foreign_port = foreign.add_http_listener("foreign", 0);
    ASSERT_GT(foreign_port, 0);
    publish_txt(
        {{"platform_gateway_url",
          {"http://127.0.0.1:" + std::to_string(foreign_port), "http://127.0.0.1:1", "file:///etc/passwd"}}});

    auto init = commands::config::oss::init_oss_config();
    ASSERT_FALSE(init.ok());
    EXPECT_EQ(init.error().code(), 3003);
    EXPECT_EQ(init.error().text(), "E_GATEWAY_SITE");
    // Exactly one request shows that this gateway was really asked and turned down for its answer,
    // not skipped beforehand.
    EXPECT_EQ(foreign.requests("/client/" + constants::gateway_client_id() + "/getSiteConfig").size(), 1u);
    EXPECT_FALSE(active_gateway().has_value());
    EXPECT_FALSE(api::oss::get_global_api_config().has_value());
    foreign.stop();
}

// No override is set in this test, so the switch comes from the brand's own constant.
TEST_F(GatewayRoad, SwitchedOffNoLookupAndNoGatewayRequestIsEverMade) {
    ASSERT_NE(constants::gateway_enabled(), "1") << "the default brand keeps the road off";
    ASSERT_FALSE(road_enabled());
    // A usable record is published all the same. The missing queries below are then due to the
    // switch and not to an empty DNS.
    publish_txt({{"platform_gateway_url", {url("gw", "")}}});
    // With the road off, the address has to come from object storage, so this test supplies the
    // link and the document that the other gateway tests do without.
    use_links({url("oss", "/oss/config.txt")});
    standin.set_oss_document(Json{{"domain", {url("direct", "")}}});

    auto init = commands::config::oss::init_oss_config();
    ASSERT_TRUE(init.ok()) << init.error().display();
    EXPECT_EQ((*init)["bestApi"], url("direct", ""));
    auto user = commands::auth::login(kEmail, kPassword);
    ASSERT_EQ(user.index(), 0u) << std::get<1>(user);
    auto info = commands::auth::get_user_info();
    ASSERT_EQ(info.index(), 0u) << std::get<1>(info);

    EXPECT_EQ(standin.requests("/api/v1/passport/auth/login", "direct").size(), 1u);
    // Both transports are checked, and the "/dns-query" log as well, so a lookup whose answer was
    // merely ignored would also fail the test.
    EXPECT_EQ(dns.udp_queries(), 0u);
    EXPECT_EQ(dns.doh_queries(), 0u);
    EXPECT_TRUE(standin.requests("/dns-query").empty());
    EXPECT_EQ(gateway_requests(), 0u);
    EXPECT_FALSE(active_gateway().has_value());
}

}  // namespace
}  // namespace corvessa::api::gateway
