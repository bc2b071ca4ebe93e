// Proxy mode and LAN access through the stand-in core's PATCH /configs, LAN access stored in the
// settings file, and the local-address list.
#include <gtest/gtest.h>

#include "commands/system/proxy_mode.h"
#include "config/settings.h"
#include "unit/system/system_test_support.h"

namespace corvessa::system_test {
namespace {

namespace pm = commands::system::proxy_mode;
using core_test::CannedServer;

// The result is a variant: index 0 holds the mode, index 1 the error text. Case is ignored but
// blanks are not trimmed, so "rule " is refused, and the message repeats the input exactly as it
// was given.
TEST(ProxyModeText, CheckedWithoutRegardToCaseAndReportedAsGiven) {
    struct Case {
        const char* text;
        std::optional<pm::ProxyMode> mode;
    } cases[] = {{"rule", pm::ProxyMode::Rule},
                 {"GLOBAL", pm::ProxyMode::Global},
                 {"Direct", pm::ProxyMode::Direct},
                 {"rule ", std::nullopt},
                 {"", std::nullopt},
                 {"tun", std::nullopt}};
    for (const auto& c : cases) {
        auto r = pm::parse_proxy_mode(c.text);
        if (c.mode) {
            ASSERT_EQ(r.index(), 0u) << c.text;
            EXPECT_EQ(std::get<0>(r), *c.mode);
        } else {
            ASSERT_EQ(r.index(), 1u) << c.text;
            EXPECT_EQ(std::get<1>(r), std::string("Invalid proxy mode: ") + c.text);
        }
    }
}

using ProxyModeCore = SystemHomeTest;

// Asks the core directly instead of going through get_proxy_mode(). A failed request or a missing
// mode gives "?", which matches no mode and so fails the comparison.
std::string core_mode() {
    auto c = core::manager::CORE_MANAGER().api().get_config();
    return c.ok() && c->mode ? *c->mode : "?";
}

TEST_F(ProxyModeCore, SwitchesTheRunningCoreAndStoresNothing) {
    start_core(free_port(), free_port());
    EXPECT_EQ(std::get<0>(pm::get_proxy_mode()), "rule");
    // The core begins in rule, so this order makes each step a real switch and ends in rule again,
    // which the check after the refused word relies on.
    for (const char* mode : {"global", "direct", "rule"}) {
        EXPECT_FALSE(pm::set_proxy_mode(mode).has_value()) << mode;
        EXPECT_EQ(core_mode(), mode);
        EXPECT_EQ(std::get<0>(pm::get_proxy_mode()), mode);
    }
    // The mode lives only in the running core; switching it must not even create the settings
    // file.
    EXPECT_FALSE(fs::exists(root / "config" / "com.core.valdorin" / "settings.yaml"));

    // A word with a blank is refused before the core is asked.
    EXPECT_EQ(pm::set_proxy_mode("global "), "Invalid proxy mode: global ");
    EXPECT_EQ(core_mode(), "rule");
}

// The check ignores case but does not rewrite the word: "GLOBAL" is accepted, and the request body
// carries "GLOBAL", not "global".
TEST_F(ProxyModeCore, CapitalsPassTheCheckAndReachTheCoreUnchanged) {
    CannedServer core(204, "No Content", "");
    core::manager::CORE_MANAGER().set_api_config(core.url(), std::nullopt);
    EXPECT_FALSE(pm::set_proxy_mode("GLOBAL").has_value());
    ASSERT_EQ(core.requests().size(), 1u);
    EXPECT_EQ(core.requests()[0].method, "PATCH");
    EXPECT_EQ(core.requests()[0].target, "/configs");
    EXPECT_EQ(core.requests()[0].body, R"({"mode":"GLOBAL"})");
}

TEST_F(ProxyModeCore, ControllerFailuresBecomeInternalErrors) {
    // Core not running.
    for (auto err : {pm::set_proxy_mode("rule"), pm::toggle_allow_lan(true)}) {
        // Success is an empty optional, so a value here is the error, again as JSON text.
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(nlohmann::json::parse(*err)["code"], "E3003");
    }
    auto mode = pm::get_proxy_mode();
    ASSERT_EQ(mode.index(), 1u);
    EXPECT_EQ(nlohmann::json::parse(std::get<1>(mode))["code"], "E3003");
    // Nothing was stored by the failed LAN switch.
    EXPECT_FALSE(fs::exists(root / "config" / "com.core.valdorin" / "settings.yaml"));

    // A controller refusing the patch.
    CannedServer refusing(400, "Bad Request", R"({"message":"Body invalid"})");
    core::manager::CORE_MANAGER().set_api_config(refusing.url(), std::nullopt);
    auto err = pm::set_proxy_mode("direct");
    ASSERT_TRUE(err.has_value());
    // A refusal by the controller gives the same code as a controller that cannot be reached.
    EXPECT_EQ(nlohmann::json::parse(*err)["code"], "E3003");
}

// An answer without a mode is still a good answer and reads as "rule"; only a failed request gives
// an error, as in the test above.
TEST_F(ProxyModeCore, AnswerWithoutAModeReadsAsRule) {
    CannedServer core(200, "OK", R"({"mixed-port":7890})");
    core::manager::CORE_MANAGER().set_api_config(core.url(), std::nullopt);
    EXPECT_EQ(std::get<0>(pm::get_proxy_mode()), "rule");
}

TEST_F(ProxyModeCore, AndroidVariantNeverSucceedsHere) {
    auto err = pm::set_proxy_mode_android("rule");
    ASSERT_TRUE(err.has_value());
    auto j = nlohmann::json::parse(*err);
    EXPECT_EQ(j["code"], "E3003");
    EXPECT_NE(j["message"].get<std::string>().find("set_proxy_mode_android 仅支持 Android"),
              std::string::npos);
    // The word is checked before the platform: an unknown mode gives the plain message, not the
    // JSON error that "rule" gets.
    EXPECT_EQ(pm::set_proxy_mode_android("fast"), "Invalid proxy mode: fast");
}

TEST_F(ProxyModeCore, LanAccessSwitchesTheCoreAndOnlyThatStoredSetting) {
    start_core(free_port(), free_port());
    // The user's own settings, different from the defaults.
    auto manager = config::settings::SettingsManager::create();
    ASSERT_TRUE(manager.ok());
    // These values differ from the defaults so that a switch which wrote defaults back, instead of
    // changing one field of the stored settings, would be caught below.
    auto mine = config::settings::UserSettings::defaults();
    mine.general.theme_mode = "dark";
    mine.proxy.mixed_port = 7999;
    mine.tun.stack = "system";
    mine.tun.mtu = 1500;
    ASSERT_TRUE(manager->save(mine).ok());

    EXPECT_FALSE(pm::toggle_allow_lan(true).has_value());
    auto c = core::manager::CORE_MANAGER().api().get_config();
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->allow_lan, true);

    auto stored = manager->load();
    ASSERT_TRUE(stored.ok());
    // The whole record is compared with the saved one plus the single changed field, so a side
    // effect on another setting fails the test.
    auto expected = mine;
    expected.proxy.allow_lan = true;
    EXPECT_EQ(*stored, expected);

    // Switching off must reach both places too: the running core and the stored file.
    EXPECT_FALSE(pm::toggle_allow_lan(false).has_value());
    EXPECT_EQ(core::manager::CORE_MANAGER().api().get_config()->allow_lan, false);
    EXPECT_EQ(manager->load()->proxy.allow_lan, false);
}

TEST(LocalIp, KeepsIpv4OutsideLoopbackAndLinkLocalElseTheRoutingAddress) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::optional<Pairs> addresses;
        std::optional<std::string> primary;
        std::vector<std::string> expected;
    } cases[] = {
        {Pairs{{"lo", "127.0.0.1"},
               {"eth0", "192.168.1.5"},
               {"docker0", "172.17.0.1"},
               {"eth0", "192.168.1.5"}},
         "10.9.9.9",
         {"192.168.1.5", "172.17.0.1", "192.168.1.5"}},
        {Pairs{{"lo", "127.0.0.1"}, {"eth0", "169.254.3.4"}}, "10.0.0.7", {"10.0.0.7"}},
        {Pairs{{"lo", "127.0.0.1"}}, "127.0.1.1", {}},
        {Pairs{{"lo", "127.0.0.1"}}, "fe80::1", {}},
        {std::nullopt, "169.254.1.1", {"169.254.1.1"}},  // no link-local test on the fallback
        {std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // The sources refer to the current row by reference, so they are valid only while the
        // table exists; the reset after the loop removes them before the function ends.
        pm::set_local_ip_sources_for_testing(
            pm::LocalIpSources{[&] { return c.addresses; }, [&] { return c.primary; }});
        EXPECT_EQ(pm::get_local_ip(), c.expected);
    }
    pm::set_local_ip_sources_for_testing(std::nullopt);
    // These are the machine's real addresses, so only the absence of loopback can be checked; an
    // empty list passes as well.
    for (const auto& ip : pm::get_local_ip()) EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
}

}  // namespace
}  // namespace corvessa::system_test
