// Choice of the panel API address end to end against the stand-in: object storage on one
// listener, several panel domains on others with different delays.
#include <gtest/gtest.h>

#include "commands/config/oss.h"
#include "discovery_support.h"
#include "state/file.h"

namespace corvessa::discovery_testing {
namespace {

using api::oss::OssClient;
constexpr const char* kGuest = "/api/v1/guest/comm/config";

// A test first publishes a document and sets guest rules, then runs a choice, and finally reads
// the request counters, the stored metadata and the global address to see which way the choice was
// made.
class SelectionTest : public DiscoveryTest {
protected:
    // The listeners must exist before use_links, because url() needs the port that port 0 let the
    // system pick. The document itself is left to the tests, since the list of domains is what
    // they vary.
    void SetUp() override {
        DiscoveryTest::SetUp();
        ASSERT_GT(standin.add_http_listener("oss", 0), 0);
        for (const char* p : {"p1", "p2", "p3", "p4"}) ASSERT_GT(standin.add_http_listener(p, 0), 0);
        use_links({url("oss", "/oss/config.txt")});
        clock.install();
    }
    std::string base(const std::string& listener) { return url(listener, ""); }
    // Entries of extra are copied in after the domain list, so a "domain" key in extra would
    // replace the list.
    void publish(Json domains, Json extra = Json::object()) {
        Json doc = {{"domain", std::move(domains)}};
        for (auto it = extra.begin(); it != extra.end(); ++it) doc[it.key()] = it.value();
        standin.set_oss_document(doc);
    }
    // A status of 200 carries the guest configuration inside its envelope, and any other status
    // carries an empty object. The delay is what decides the benchmark between domains that answer
    // properly.
    void guest(const std::string& listener, int status, int delay_ms, const std::string& path = kGuest) {
        standin.set_rule(listener, path,
                         Rule{status, status == 200 ? guest_body(1) : "{}", "application/json", delay_ms});
    }
    // Counters are kept per listener and exact path, so a domain listed with a path has to be
    // counted under that longer path.
    std::uint64_t guest_requests(const std::string& listener, const std::string& path = kGuest) {
        return standin.counter(listener, path).requests;
    }
    std::optional<std::string> meta(std::string_view key) {
        return state::file::STATE_FILE_MANAGER().get_metadata(key);
    }
    // Moved by hand, so the age of a stored choice can be tested to the second without waiting.
    TestClock clock;
};

// p2 answers after 100 ms, p4 after 400 and p1 after 700. p3 answers at once, but with status 500,
// so speed alone does not win.
TEST_F(SelectionTest, FastestListedDomainWinsAsItsOrigin) {
    // p2 is listed with a path; the chosen address is its origin. p3 fails, p4 is in the
    // second group of the benchmark.
    publish({base("p1"), base("p2") + "/p/", base("p3"), base("p4")});
    guest("p1", 200, 700);
    guest("p2", 200, 100, std::string("/p") + kGuest);
    guest("p3", 500, 0);
    guest("p4", 200, 400);
    auto sel = OssClient().init_api_config();
    ASSERT_TRUE(sel.ok()) << sel.error().display();
    EXPECT_EQ(sel->best_api, base("p2"));
    EXPECT_EQ(sel->api_path, "api/v1");
    ASSERT_TRUE(sel->v2b_config.has_value());
    EXPECT_EQ(sel->v2b_config->is_email_verify, 1);
    EXPECT_EQ(meta("best_api"), base("p2"));
    EXPECT_EQ(api::oss::get_global_api_config(), std::make_pair(base("p2"), std::string("api/v1")));
    // One request for each domain, the winner included: the guest configuration in the selection
    // is the one the benchmark already received, not a second fetch.
    for (const char* p : {"p1", "p3", "p4"}) EXPECT_EQ(guest_requests(p), 1u) << p;
    EXPECT_EQ(guest_requests("p2", std::string("/p") + kGuest), 1u);
}

// The faster domain is deliberately the second one listed, so p2 coming back later cannot be
// mistaken for a fallback to the first domain.
TEST_F(SelectionTest, RecentChoiceIsReusedAndOnlyTheGuestConfigurationIsFetched) {
    publish({base("p1"), base("p2")}, {{"crisp_id", "crisp"}, {"ui_control", {{"showGiftCard", 0}}}});
    guest("p1", 200, 400);
    guest("p2", 200, 0);
    auto first = commands::config::oss::init_oss_config();
    ASSERT_TRUE(first.ok()) << first.error().to_json_string();
    EXPECT_EQ((*first)["bestApi"], base("p2"));
    // The first call made requests of its own, so the checks below compare against these counts
    // instead of absolute numbers.
    const auto oss_before = standin.counter("oss", "/oss/config.txt").requests;
    const auto p1_before = guest_requests("p1");
    const auto p2_before = guest_requests("p2");

    // Exactly 300 seconds still counts as recent. The further second added at the end makes 301,
    // which does not.
    clock.advance(std::chrono::seconds(300));
    // With the global address cleared, finding it set again proves that the second call restored
    // it from the stored choice.
    api::oss::reset_global_api_config_for_testing();
    auto again = commands::config::oss::init_oss_config();
    ASSERT_TRUE(again.ok()) << again.error().to_json_string();
    EXPECT_EQ(standin.counter("oss", "/oss/config.txt").requests, oss_before);
    EXPECT_EQ(guest_requests("p1"), p1_before);
    EXPECT_EQ(guest_requests("p2"), p2_before + 1) << "exactly one guest-configuration request";
    EXPECT_EQ(api::oss::get_global_api_config(), std::make_pair(base("p2"), std::string("api/v1")));

    // The answer: thirteen keys in order, display settings from the document.
    const Json& a = again.value();
    // The expected order is not alphabetical, so this comparison also relies on Json keeping its
    // keys in insertion order.
    std::vector<std::string> keys;
    for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"bestApi", "apiPath", "crispId", "inviteCode", "isEmailVerify",
                                              "isInviteForce", "emailWhitelistSuffix", "appDescription",
                                              "appUrl", "version", "download", "notes", "uiControl"}));
    EXPECT_EQ(a["crispId"], "crisp");
    // The selection carries this setting as the integer 1; the command's answer turns it into a
    // boolean.
    EXPECT_EQ(a["isEmailVerify"], true);
    EXPECT_EQ(a["isInviteForce"], false);
    EXPECT_EQ(a["emailWhitelistSuffix"], Json::array());
    EXPECT_TRUE(a["version"].is_null());
    // The document gives only showGiftCard, as the number 0, which becomes false. showSupport is
    // absent there and defaults to true.
    EXPECT_EQ(a["uiControl"], (Json{{"showSupport", true}, {"showGiftCard", false}}));

    // One second later the choice is made afresh.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(OssClient().init_api_config().ok());
    EXPECT_EQ(standin.counter("oss", "/oss/config.txt").requests, oss_before + 1);
}

// Reuse needs both a recently cached document and a stored address. They are set up separately
// here, so no guest configuration has been read before the command runs.
TEST_F(SelectionTest, GuestConfigurationFailureAfterReuseKeepsTheChosenAddress) {
    auto& m = state::file::STATE_FILE_MANAGER();
    publish({base("p1")});
    ASSERT_TRUE(OssClient().get_oss_config().ok());  // caches the document now
    ASSERT_TRUE(m.set_metadata("best_api", base("p1")).ok());
    guest("p1", 500, 0);
    auto r = commands::config::oss::init_oss_config();
    ASSERT_FALSE(r.ok());
    // The code tells the two stages apart: E_V2B_CONFIG means an address was chosen but its guest
    // configuration could not be read, while E_OSS_INIT means that no address was found.
    EXPECT_NE(r.error().to_json_string().find("E_V2B_CONFIG"), std::string::npos);
    // The address is made global before the guest configuration is fetched, so the failure does
    // not take it away.
    EXPECT_EQ(api::oss::get_global_api_config(), std::make_pair(base("p1"), std::string("api/v1")));
}

TEST_F(SelectionTest, EmptyBestApiOrOldCacheMeansAFreshChoice) {
    auto& m = state::file::STATE_FILE_MANAGER();
    publish({base("p1")});
    guest("p1", 200, 0);
    ASSERT_TRUE(OssClient().get_oss_config().ok());
    // The document was cached a moment ago, so the empty string alone prevents reuse: it counts as
    // no stored choice.
    ASSERT_TRUE(m.set_metadata("best_api", "").ok());
    auto sel = OssClient().init_api_config();
    ASSERT_TRUE(sel.ok());
    EXPECT_TRUE(sel->v2b_config.has_value()) << "a fresh choice reads the guest configuration on its way";
}

// With a single domain the path and the closing slash survive in best_api, unlike the benchmark,
// which reduces the winner to its origin. The request still goes to
// "/panel/api/v1/guest/comm/config", because the slash is trimmed when the URL is built.
TEST_F(SelectionTest, OneListedDomainIsUsedExactlyAsListed) {
    publish({base("p1") + "/panel/"});
    guest("p1", 200, 0, std::string("/panel") + kGuest);
    auto sel = OssClient().init_api_config();
    ASSERT_TRUE(sel.ok()) << sel.error().display();
    EXPECT_EQ(sel->best_api, base("p1") + "/panel/");
}

TEST_F(SelectionTest, EveryDomainFailingGives4008AndKeepsThePreviousChoice) {
    // A recognisable earlier value, so that an overwrite by the failed choice would show.
    api::oss::set_global_api_config("http://previous", "api/v1");
    publish({base("p1"), base("p2")});
    guest("p1", 500, 0);
    // Status 200 is not enough: a logo that is a number makes the body unreadable, and the domain
    // counts as failed.
    standin.set_rule("p2", kGuest, Rule{200, R"({"data":{"logo":5}})", "application/json", 0});  // unreadable
    auto sel = OssClient().init_api_config();
    ASSERT_FALSE(sel.ok());
    EXPECT_EQ(sel.error().code(), 4008);
    EXPECT_EQ(guest_requests("p1"), 2u) << "tested once, then fetched again as the first domain";
    EXPECT_EQ(api::oss::get_global_api_config(),
              std::make_pair(std::string("http://previous"), std::string("api/v1")));
    // The failed choice stores no address either, so a later start has nothing wrong to reuse.
    EXPECT_FALSE(meta("best_api").has_value());
}

TEST_F(SelectionTest, BenchmarkNeedsTheEnvelopeButTheSingleFetchDoesNot) {
    publish({base("p1"), base("p2")});
    // Bare guest configurations without "data": no benchmark result; the first domain is then
    // fetched on its own, which accepts the bare form.
    standin.set_rule("*", kGuest, Rule{200, guest_config(1).dump(), "application/json", 0});
    auto sel = OssClient().init_api_config();
    ASSERT_TRUE(sel.ok()) << sel.error().display();
    EXPECT_EQ(sel->best_api, base("p1"));
    // One request from the benchmark and one from the single fetch that followed it.
    EXPECT_EQ(guest_requests("p1"), 2u);
}

// Without a document there are no domains to test, so the command has to stop before it sends any
// guest request and must leave the global address unset.
TEST_F(SelectionTest, FailedObjectStorageGivesOssInitAndNoGuestRequest) {
    standin.set_rule("*", "/oss/config.txt", Rule{404, "", "text/plain", 0});
    auto r = commands::config::oss::init_oss_config();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_json_string().find("E_OSS_INIT"), std::string::npos);
    for (const char* p : {"p1", "p2", "p3", "p4"}) EXPECT_EQ(guest_requests(p), 0u);
    EXPECT_FALSE(api::oss::get_global_api_config().has_value());
}

TEST_F(SelectionTest, EmptyDomainListIsAConfigError) {
    // Called directly, since the empty list is the case under test. It gives 5001, a configuration
    // error, and not the 4008 of domains that were tried and failed.
    auto r = OssClient().find_fastest_domain(utils::http::Client(), {}, "api/v1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), 5001);
    EXPECT_EQ(r.error().text(), "Empty domain list");
}

// Both closing slashes of the base go, but the API path is joined as given. A path with a leading
// slash therefore yields "//api", so callers pass it without one, as in "api/v1".
TEST(V2bFetchUrl, BaseSlashesAreTrimmedAndThePathKept) {
    EXPECT_EQ(OssClient::guest_config_url("https://a.example.com//", "api/v1"),
              "https://a.example.com/api/v1/guest/comm/config");
    EXPECT_EQ(OssClient::guest_config_url("https://a.example.com", "/api/v1"),
              "https://a.example.com//api/v1/guest/comm/config");
}

// Host and origin keep the port, while the sanitized form drops both port and path. Without a
// scheme there is no host and no origin.
TEST(OssUrl, HelpersTable) {
    struct Case {
        const char* url;
        std::optional<std::string> host, origin;
        std::string sanitized;
    };
    // In a URL with a scheme, "example" becomes "exa***ple", three characters kept on each side,
    // while short labels such as "panel" or "0" stay whole. Text without a scheme is shortened as
    // plain text: "a.example.com" keeps five characters at each end, and "localhost" is short
    // enough to stay as it is.
    const Case cases[] = {
        {"https://api.example.com:8443/x", "api.example.com:8443", "https://api.example.com:8443",
         "https://api.exa***ple.com/..."},
        {"https://a.example.com/x", "a.example.com", "https://a.example.com", "https://a.exa***ple.com/..."},
        {"https://panel.example/", "panel.example", "https://panel.example", "https://panel.example/..."},
        {"https://localhost:8080/x", "localhost:8080", "https://localhost:8080", "https://loc***ost/..."},
        {"http://10.0.0.1/", "10.0.0.1", "http://10.0.0.1", "http://10.0.0.1/..."},
        {"localhost", std::nullopt, std::nullopt, "localhost"},
        {"a.example.com", std::nullopt, std::nullopt, "a.exa...e.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(OssClient::host_from_url(c.url), c.host);
        EXPECT_EQ(OssClient::extract_domain_from_url(c.url), c.origin);
        EXPECT_EQ(OssClient::sanitize_url(c.url), c.sanitized);
    }
}

}  // namespace
}  // namespace corvessa::discovery_testing
