// The object-storage configuration: fetched by racing the links, cached for 300 seconds in the
// application-data file (clock injected), cleared on request.
#include <gtest/gtest.h>

#include "commands/config/oss.h"
#include "discovery_support.h"
#include "state/file.h"

namespace corvessa::discovery_testing {
namespace {

using api::oss::OssClient;

// A small document with one domain. The note "n" is the mark by which tests recognise that this
// document was read back.
Json document(const std::string& domain = "http://127.0.0.1:1/") {
    return Json{{"domain", Json::array({domain})}, {"notes", "n"}};
}

class OssCacheTest : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        // The listener comes first, because `url("oss", ...)` below needs its port to build the
        // link.
        ASSERT_GT(standin.add_http_listener("oss", 0), 0);
        standin.set_oss_document(document());
        use_links({url("oss", "/oss/a.txt")});
        clock.install();
    }
    std::uint64_t fetches() { return standin.counter("oss", "/oss/a.txt").requests; }
    std::optional<std::string> meta(std::string_view key) {
        // An entry that was never written gives an empty optional, while a cleared one gives an
        // empty string. The tests below rely on the difference.
        return state::file::STATE_FILE_MANAGER().get_metadata(key);
    }
    TestClock clock;
};

TEST_F(OssCacheTest, FreshForExactly300SecondsAndInTheFuture) {
    // Each call uses a new client, so freshness must come from the stored entries and not from
    // anything held in a client object.
    ASSERT_TRUE(OssClient().get_oss_config().ok());
    EXPECT_EQ(fetches(), 1u);
    // Written from the injected clock, not from system time, so moving the clock below really ages
    // the entry.
    EXPECT_EQ(meta("oss_cache_time"), utils::time::format_rfc3339(clock.now, utils::time::Fraction::Auto,
                                                                  utils::time::Suffix::PlusZero));
    auto cached = models::config::read_oss_config_text(meta("oss_config").value_or(""));
    ASSERT_TRUE(cached.ok());
    EXPECT_EQ(cached->notes, "n");

    clock.advance(std::chrono::seconds(300));
    ASSERT_TRUE(OssClient().get_oss_config().ok());
    EXPECT_EQ(fetches(), 1u) << "300 seconds old is still fresh";

    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(OssClient().get_oss_config().ok());
    EXPECT_EQ(fetches(), 2u) << "301 seconds old is fetched anew";

    // The fetch at 301 seconds stored a new moment, so the age is now -3600 seconds. A negative
    // age counts as fresh and the counter stays at 2.
    clock.advance(-std::chrono::seconds(3600));  // the stored moment now lies in the future
    ASSERT_TRUE(OssClient().get_oss_config().ok());
    EXPECT_EQ(fetches(), 2u);
}

TEST_F(OssCacheTest, UnreadableCacheAndClearedCacheLeadToAFetch) {
    auto& m = state::file::STATE_FILE_MANAGER();
    ASSERT_TRUE(m.set_metadata("oss_config", "{not json").ok());
    // The time is current, so the unreadable text is the only reason for the cache to be refused.
    ASSERT_TRUE(m.set_metadata("oss_cache_time", utils::time::format_rfc3339(clock.now)).ok());
    // An entry that does not belong to this cache, to show that clearing leaves its neighbours
    // alone.
    ASSERT_TRUE(m.set_metadata("best_api", "http://kept").ok());
    EXPECT_FALSE(OssClient().load_cached_config().has_value());
    ASSERT_TRUE(OssClient().get_oss_config().ok());
    EXPECT_EQ(fetches(), 1u);

    ASSERT_TRUE(commands::config::oss::clear_oss_cache().ok());
    // Clearing writes empty strings and does not remove the entries, so readers must treat an
    // empty text as no cache.
    EXPECT_EQ(meta("oss_config"), "");
    EXPECT_EQ(meta("oss_cache_time"), "");
    EXPECT_EQ(meta("best_api"), "http://kept");
    ASSERT_TRUE(OssClient().get_oss_config().ok());
    EXPECT_EQ(fetches(), 2u);
}

// The links fail in different ways: an error status, a body that is not Base64, a proper document
// whose domain list is empty, and three missing pages. `l7` has no rule of its own and serves the
// fixture's document.
TEST_F(OssCacheTest, SevenLinksOnlyTheSeventhServesADocument) {
    std::vector<std::string> links;
    for (int i = 1; i <= 7; ++i) links.push_back(url("oss", "/oss/l" + std::to_string(i) + ".txt"));
    use_links(links);
    standin.set_rule("oss", "/oss/l1.txt", Rule{500, "", "text/plain", 0});
    standin.set_rule("oss", "/oss/l2.txt", Rule{200, "not base64", "text/plain", 0});
    standin.set_rule("oss", "/oss/l3.txt",
                     Rule{200, testbed::panel::base64_encode(R"({"domain":[]})"), "text/plain", 0});
    for (int i = 4; i <= 6; ++i)
        standin.set_rule("oss", "/oss/l" + std::to_string(i) + ".txt", Rule{404, "", "text/plain", 0});
    auto cfg = OssClient().get_oss_config();
    ASSERT_TRUE(cfg.ok()) << cfg.error().display();
    EXPECT_EQ(cfg->notes, "n");
    // One request each: no link is left out because others failed, and none is tried twice.
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(standin.counter("oss", "/oss/l" + std::to_string(i) + ".txt").requests, 1u) << i;
    // The winning document was stored, although six links failed on the way.
    EXPECT_TRUE(OssClient().load_cached_config().has_value());
}

TEST_F(OssCacheTest, EveryLinkFailingCachesNothingAndTheCommandAnswersOnlyTheCode) {
    // The listener "*" makes the rule hold whichever listener receives the request. The fixture's
    // single link is then the whole list, so its failure fails the fetch.
    standin.set_rule("*", "/oss/a.txt", Rule{503, "", "text/plain", 0});
    auto cfg = OssClient().get_oss_config();
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.error().code(), 4007);
    EXPECT_FALSE(meta("oss_config").has_value());

    auto answer = commands::config::oss::get_oss_config();
    ASSERT_FALSE(answer.ok());
    // The command does not pass on the client's 4007 but answers with its own code 3003 and the
    // name `E_OSS_FETCH`.
    EXPECT_EQ(answer.error().code(), 3003);
    EXPECT_NE(answer.error().to_json_string().find("E_OSS_FETCH"), std::string::npos);
}

TEST_F(OssCacheTest, GetOssConfigCommandAnswersTheTenKeys) {
    auto answer = commands::config::oss::get_oss_config();
    ASSERT_TRUE(answer.ok());
    std::vector<std::string> keys;
    for (auto it = answer->begin(); it != answer->end(); ++it) keys.push_back(it.key());
    // The keys are compared as a sequence, so their order is checked along with their names.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"domain", "version", "download", "notes", "crisp_id", "api_path",
                                        "app_name_note", "invite_code", "cust_domain", "ui_control"}));
    // The document has no `api_path`, so the default is filled in. The missing version still
    // appears as a key, with null as its value.
    EXPECT_EQ((*answer)["api_path"], "api/v1");
    EXPECT_TRUE((*answer)["version"].is_null());
}

}  // namespace
}  // namespace corvessa::discovery_testing
