// A gateway's site configuration, the JSON validator of the custom-domain race and the race
// itself against stand-in domains on loopback.
#include <gtest/gtest.h>

#include "api/gateway.h"
#include "api/gateway_site.h"
#include "discovery_support.h"

namespace corvessa::api::gateway {
namespace {

using discovery_testing::Rule;

// Each row's error is only searched for inside `error().text()`, so text around it may change
// while the quoted wording may not. The rows also fix some strictness: a repeated key is refused
// instead of the last one winning, and text after the closing brace is a parse error.
TEST(GatewaySiteConfig, ReadsTheSiteOrRefusesIt) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: readable
    };
    // Absent and null differ for `api_path`: `{}` reads and falls back to a default, while an
    // explicit null is an error. The next test shows `invite_code` and `version.ios` taking null.
    const Case cases[] = {
        {"{}", nullptr},
        {R"({"api_path": null})", "invalid type: null, expected a string"},
        {R"({"api_path": "api/v2", "api_path": "x"})", "duplicate field `api_path`"},
        {R"({"cust_domain": {"status": "1", "domains": []}})",
         "invalid type: string \"1\", expected a boolean"},
        {R"({"cust_domain": {"status": true, "domains": [{"ip_domain": 5}]}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"cust_domain": 7})", "invalid type: integer `7`, expected struct GatewayCustDomain"},
        {R"({"notes": 1})", "invalid type: integer `1`, expected a string"},
        {R"([])", "invalid type: sequence, expected struct GatewaySiteConfig"},
        {R"({} x)", "parse error"},
    };
    for (const auto& c : cases) {
        auto r = read_gateway_site_config(c.text);
        if (c.error == nullptr) {
            // gtest evaluates the streamed message only when the expectation fails, so `error()`
            // is not touched on a readable result.
            EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().display();
            continue;
        }
        // A fatal assertion, because the next line reads the error, which a successful result does
        // not have.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.text << " -> " << r.error().text();
    }
}

TEST(GatewaySiteConfig, FieldsDefaultsAndBothUiControlSpellings) {
    auto plain = read_gateway_site_config("{}");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->api_path, "api/v1");
    EXPECT_FALSE(plain->cust_domain.has_value());

    // One document covers both shapes of a domain (an object, then a bare array), null for
    // optional texts, and an unknown key that must be ignored, not refused.
    auto full = read_gateway_site_config(R"({
        "version": {"windows": "1.0", "ios": null}, "notes": "n", "invite_code": null,
        "cust_domain": {"status": true, "open_not_safe": false,
                        "domains": [{"ip_domain": "ip.example", "domain": "https://d.example"},
                                    ["ip2.example", "https://d2.example"]]},
        "uiControl": {"showSupport": "1"}, "download": "https://dl", "crisp_id": "c",
        "api_path": "/api/v9/", "unknown": [1, 2]})");
    ASSERT_TRUE(full.ok()) << full.error().display();
    EXPECT_EQ(full->version->windows, "1.0");
    EXPECT_FALSE(full->version->ios.has_value());
    EXPECT_EQ(full->notes, "n");
    EXPECT_FALSE(full->invite_code.has_value());
    ASSERT_TRUE(full->cust_domain.has_value());
    EXPECT_TRUE(full->cust_domain->status);
    ASSERT_EQ(full->cust_domain->domains.size(), 2u);
    // The array form is read by position: `ip_domain` first, then `domain`.
    EXPECT_EQ(full->cust_domain->domains[1], (GatewayCustDomainItem{"ip2.example", "https://d2.example"}));
    ASSERT_TRUE(full->ui_control.has_value());
    // A UI switch takes the text "1" as on, whereas `cust_domain.status` above refuses the same
    // text.
    EXPECT_TRUE(full->ui_control->showSupport);
    EXPECT_TRUE(full->ui_control->showGiftCard) << "a missing switch is on";
    // The slashes stay as written. They are dealt with only when a URL is built, so the copy in
    // `to_oss_config` carries them too.
    EXPECT_EQ(full->api_path, "/api/v9/");
    const auto oss = to_oss_config(*full);
    EXPECT_EQ(oss.crisp_id, "c");
    EXPECT_EQ(oss.api_path, "/api/v9/");
}

// White space around the value is allowed, but an empty body, a cut-off value or a second value is
// not. The HTML row is the case the race below depends on: a portal page sent with status 200 must
// not count as an answer.
TEST(GatewaySiteConfig, ValidatorAcceptsExactlyOneJsonValue) {
    const std::pair<std::string, bool> cases[] = {
        {"null", true},           {" {\"a\": 1} \n", true}, {"[1,2]", true},         {"", false},
        {"<html></html>", false}, {"{} {}", false},         {"{\"a\": 1} x", false}, {"{\"a\":", false},
    };
    for (const auto& [body, ok] : cases) EXPECT_EQ(is_complete_json(body), ok) << body;
}

// Surplus slashes at the end of the domain and at both ends of the API path collapse, and missing
// ones are added, so both spellings give the same URL.
TEST(GatewaySiteConfig, GuestConfigUrlHasOneSlashBetweenParts) {
    EXPECT_EQ(build_guest_config_url("https://d.example//", "/api/v1/"),
              "https://d.example/api/v1/guest/comm/config");
    EXPECT_EQ(build_guest_config_url("https://d.example", "api/v1"),
              "https://d.example/api/v1/guest/comm/config");
}

class CustDomainRace : public discovery_testing::DiscoveryTest {};

TEST_F(CustDomainRace, TheFirstDomainThatAnswersJsonIsChosen) {
    for (const char* l : {"html", "slow", "json"}) ASSERT_GT(standin.add_http_listener(l, 0), 0);
    const std::string path = "/api/v1/guest/comm/config";
    standin.set_rule("html", path, Rule{200, "<html>portal</html>", "text/html"});
    // The delay of 1500 ms is below the 3000 ms timeout set below. This domain therefore gives a
    // valid but late answer and can lose only on speed.
    standin.set_rule("slow", path, Rule{200, "{}", "application/json", 1500});
    standin.set_rule("json", path, Rule{200, R"({"data":{}})", "application/json"});

    SelectionOptions options;
    options.client = utils::http::Client(utils::http::ClientConfig{});
    options.timeout = std::chrono::milliseconds(3000);
    // A race of one first: the losers of a larger race may still be arriving at the stand-in
    // after the winner ended it, so only here is the count of requests exact.
    EXPECT_FALSE(
        select_fastest_cust_domain({{"ip-html", url("html", "/")}}, "/api/v1/", options).has_value());
    EXPECT_EQ(standin.counter("html", path).requests, 1u) << "one slash between the parts";

    // The bases end in one slash, none and two, so each must be joined correctly to reach the path
    // its rule is set on.
    const std::vector<GatewayCustDomainItem> items = {
        {"ip-html", url("html", "/")}, {"ip-slow", url("slow", "")}, {"ip-json", url("json", "//")}};
    auto chosen = select_fastest_cust_domain(items, "/api/v1/", options);
    ASSERT_TRUE(chosen.has_value());
    // `html` answers promptly but not with JSON, and `slow` sends JSON 1500 ms later, which leaves
    // `json` as the winner.
    EXPECT_EQ(chosen->ip_domain, "ip-json");

    // The list overload takes the `CustDomain` model instead of gateway items. With only the HTML
    // domain in it nobody wins, and the result is empty, just as for a list with no entries.
    const std::vector<models::config::CustDomain> list = {{true, "ip-html", url("html", ""), false}};
    EXPECT_FALSE(select_fastest_cust_domain_from_list(list, "api/v1", options).has_value());
    EXPECT_FALSE(select_fastest_cust_domain({}, "api/v1", options).has_value());
}

}  // namespace
}  // namespace corvessa::api::gateway
