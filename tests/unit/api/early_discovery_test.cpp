// The discovery begun with the process: the page's first init_oss_config takes its answer instead
// of sending its own requests; every later call discovers afresh. Against the stand-in service.
#include <gtest/gtest.h>

#include "commands/config/oss.h"
#include "discovery_support.h"

namespace corvessa::discovery_testing {
namespace {

constexpr const char* kGuest = "/api/v1/guest/comm/config";
namespace oss = commands::config::oss;

class EarlyDiscoveryTest : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        ASSERT_GT(standin.add_http_listener("oss", 0), 0);
        for (const char* p : {"p1", "p2"}) ASSERT_GT(standin.add_http_listener(p, 0), 0);
        use_links({url("oss", "/oss/config.txt")});
        standin.set_oss_document(Json{{"domain", {url("p1", ""), url("p2", "")}}});
        // The slow domain keeps the early run busy when the first ask comes.
        standin.set_rule("p1", kGuest, Rule{200, guest_body(1), "application/json", 300});
        standin.set_rule("p2", kGuest, Rule{200, guest_body(1), "application/json", 0});
    }
    std::uint64_t requests(const std::string& listener, const std::string& path) {
        return standin.counter(listener, path).requests;
    }
};

TEST_F(EarlyDiscoveryTest, FirstAskTakesTheRunningDiscoveryAndLaterAsksDiscoverAfresh) {
    oss::begin_early_discovery();
    oss::begin_early_discovery();  // a second start while one runs changes nothing
    auto first = oss::init_oss_config_command();
    ASSERT_TRUE(first.ok()) << first.error().to_json_string();
    EXPECT_EQ((*first)["bestApi"], url("p2", ""));
    EXPECT_EQ(requests("oss", "/oss/config.txt"), 1u) << "one discovery for the start and the first ask";
    EXPECT_EQ(requests("p1", kGuest), 1u);
    EXPECT_EQ(requests("p2", kGuest), 1u);

    // The next ask is a discovery of its own (here the recent choice, read again).
    auto again = oss::init_oss_config_command();
    ASSERT_TRUE(again.ok()) << again.error().to_json_string();
    EXPECT_EQ(requests("p2", kGuest), 2u);
}

TEST_F(EarlyDiscoveryTest, FailedEarlyRunIsTheFirstAnswerAndTheRetryDiscoversAfresh) {
    standin.set_rule("*", "/oss/config.txt", Rule{404, "", "text/plain", 0});
    oss::begin_early_discovery();
    auto first = oss::init_oss_config_command();
    ASSERT_FALSE(first.ok());
    EXPECT_NE(first.error().to_json_string().find("E_OSS_INIT"), std::string::npos);
    const auto oss_requests = requests("oss", "/oss/config.txt");

    auto retry = oss::init_oss_config_command();
    ASSERT_FALSE(retry.ok());
    EXPECT_GT(requests("oss", "/oss/config.txt"), oss_requests) << "the retry sends its own requests";
}

}  // namespace
}  // namespace corvessa::discovery_testing
