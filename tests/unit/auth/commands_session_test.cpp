// The session commands: the session check, the stored-credentials test, sign-out, the selected
// panel address and the one-minute user refresh switch. Also: the table holds every account
// command once.
#include <algorithm>
#include <set>

#include "commands_support.h"
#include "lib/command_table.h"

namespace corvessa::auth_commands_test {
namespace {

using api::cache::API_CACHE;
using api::cache::CacheKey;
using api::cache::REFRESH_TASK;
using auth::credentials::CredentialManager;

// Fixture for tests that change the period of the refresh task. The task is reached through a
// global accessor and not owned by the fixture, so a changed period would outlive the test.
class SessionCommands : public AccountCommandsTest {
protected:
    void TearDown() override {
        // Puts the normal period back, so that the 100 ms or one hour set by a test does not carry
        // over into the next one.
        REFRESH_TASK().set_period(api::cache::kRefreshPeriod);
        AccountCommandsTest::TearDown();
    }
};

// Having nobody signed in is an ordinary answer here: the reply is ok with null, not an error.
TEST_F(SessionCommands, CheckSessionWithNothingStoredAsksNobody) {
    LogCapture logs;
    Reply r = call("check_session");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(standin.requests().size(), 0u);
    // rfind with position 0 matches only at the start of the text, so npos means the message does
    // not begin with "Session check".
    for (const auto& m : logs.messages()) EXPECT_EQ(m.rfind("Session check", 0), std::string::npos) << m;
}

TEST_F(SessionCommands, CheckSessionAnswersTheSameUserAsTheUserFetch) {
    LogCapture logs;
    const Account a = signed_in();
    Reply r = call("check_session");
    ASSERT_TRUE(r.ok) << r.value.dump();
    Reply user = call("get_user_info");
    ASSERT_TRUE(user.ok);
    // Comparing the dumped text covers key order and number format as well as the values.
    EXPECT_EQ(r.value.dump(), user.value.dump());
    EXPECT_EQ(r.value["subscribe_token"], a.token);
    EXPECT_TRUE(logs.has("Session check: true"));
    // signed_in() itself sends no request, so entry 0 comes from the commands called above.
    EXPECT_EQ(panel->requests("/user/info")[0].header("Authorization"), auth_data);
}

TEST_F(SessionCommands, ARevokedTokenIsNullWithoutEndingAnything) {
    LogCapture logs;
    signed_in();
    // An entry under a key of the test's own. Its survival shows that the check did not clear the
    // cache.
    API_CACHE().set(CacheKey::custom("marker"), std::vector<int>{1});
    // With a period of an hour the loop runs but does not reach its first fetch. Otherwise the
    // loop could meet the revoked token itself, end the session and spoil the checks below.
    REFRESH_TASK().set_period(std::chrono::hours(1));
    ASSERT_TRUE(call("start_user_refresh").ok);
    panel->revoke(kEmail);

    Reply r = call("check_session");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_TRUE(logs.has("Session check: false"));
    // The refresh loop answers the same rejection with session_expired, a cleared cache and its
    // own stop. The check must do none of this.
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(API_CACHE().contains(CacheKey::custom("marker")));
    EXPECT_TRUE(call("get_user_refresh_status").value.get<bool>());
    EXPECT_TRUE(call("has_credentials").value.get<bool>());
}

TEST_F(SessionCommands, HasCredentialsNeverAsksThePanel) {
    EXPECT_FALSE(call("has_credentials").value.get<bool>());
    signed_in();
    // The token is now worthless to the panel, yet the answer stays true: the command reports that
    // credentials are stored, not that they work.
    panel->revoke(kEmail);
    EXPECT_TRUE(call("has_credentials").value.get<bool>());
    EXPECT_EQ(standin.requests().size(), 0u);
}

TEST_F(SessionCommands, LogoutStopsTheRefreshClearsTheCacheAndDeletesTheCredentials) {
    LogCapture logs;
    signed_in();
    REFRESH_TASK().set_period(100ms);
    ASSERT_TRUE(call("start_user_refresh").ok);
    // Two pushes prove that the loop repeats, so the silence after the logout means something.
    ASSERT_TRUE(eventually([&] { return count_events("user_info_updated") >= 2; }));
    // Fills the plans entry, so that the empty cache checked after the logout is a real change.
    ASSERT_TRUE(call("fetch_plans").ok);
    ASSERT_TRUE(API_CACHE().contains(CacheKey::plans()));

    Reply r = call("logout");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    // The status turns false at once, while the loop itself may need a moment to end. That is why
    // live_loops() is polled further down.
    EXPECT_FALSE(call("get_user_refresh_status").value.get<bool>());
    EXPECT_EQ(API_CACHE().size(), 0u);
    EXPECT_FALSE(call("has_credentials").value.get<bool>());
    EXPECT_TRUE(logs.has("Logging out"));
    EXPECT_TRUE(logs.has("Logout successful"));

    // The loop ends and nothing more is refreshed or pushed.
    ASSERT_TRUE(eventually([&] { return REFRESH_TASK().live_loops() == 0; }));
    // The counts are taken after the last loop has ended. Taken earlier, they could miss a pass
    // still under way and the comparison would fail by chance.
    const auto pushed = count_events("user_info_updated");
    const auto fetched = panel->count("/user/info");
    // Four periods of 100 ms, long enough for a surviving loop to show itself.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(count_events("user_info_updated"), pushed);
    EXPECT_EQ(panel->count("/user/info"), fetched);

    // The file says so too: a fresh process finds nothing stored.
    state::encrypted_app_data::reset_manager_for_testing();
    EXPECT_FALSE(CredentialManager::load());
}

TEST_F(SessionCommands, LogoutWithNothingStoredSucceedsTwice) {
    // The second pass signs out again from the state the first one left behind, and must answer
    // the same null.
    for (int i = 0; i < 2; ++i) {
        Reply r = call("logout");
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.value.is_null());
    }
    EXPECT_EQ(standin.requests().size(), 0u);
}

TEST_F(SessionCommands, StartUserRefreshTwiceLeavesOneLoopAndTheFirstRefreshWaitsAPeriod) {
    LogCapture logs;
    signed_in();
    // The hour keeps the first refresh out of the test's run time, so the zero counts at the end
    // do not depend on timing.
    REFRESH_TASK().set_period(std::chrono::hours(1));
    EXPECT_FALSE(call("get_user_refresh_status").value.get<bool>());
    ASSERT_TRUE(call("start_user_refresh").value.is_null());
    ASSERT_TRUE(call("start_user_refresh").value.is_null());
    EXPECT_TRUE(call("get_user_refresh_status").value.get<bool>());
    // Either interval is accepted in the log line: 3600s is the hour set above, 60s the one-minute
    // period.
    EXPECT_TRUE(logs.has("[UserRefresh] Starting user info refresh task (interval: 60s)") ||
                logs.has("[UserRefresh] Starting user info refresh task (interval: 3600s)"));
    // The second start returns null just like the first, so this log line is what shows that it
    // was skipped.
    EXPECT_EQ(logs.count("[UserRefresh] Already running, skip start"), 1);
    ASSERT_TRUE(eventually([&] { return REFRESH_TASK().live_loops() == 1; }));
    // The poll above succeeds as soon as one loop is up. The pause gives a second loop time to
    // appear before the count is checked again.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(REFRESH_TASK().live_loops(), 1);
    EXPECT_EQ(count_events("user_info_updated"), 0);
    EXPECT_EQ(panel->count("/user/info"), 0u);
}

// The stand-in refuses an ended session with 403 as a real panel does, or with 401 behind its
// switch: the one-minute refresh notices either, ends the session and stops.
TEST_F(SessionCommands, RefreshPushesTheUserEachPeriodAndARejectedTokenEndsIt) {
    for (int status : {403, 401}) {
        SCOPED_TRACE(status);
        LogCapture logs;
        // Events and their counts carry over from the first pass to the second, so each pass
        // measures against the numbers it started with.
        const long expired_before = count_events("session_expired");
        const long updates_before = count_events("user_info_updated");
        panel->set_rejection_status(status);
        signed_in();
        API_CACHE().set(CacheKey::custom("marker"), std::vector<int>{1});
        REFRESH_TASK().set_period(100ms);
        ASSERT_TRUE(call("start_user_refresh").ok);
        ASSERT_TRUE(eventually([&] { return count_events("user_info_updated") > updates_before; }));
        // A later update may have arrived since the wait ended. The prefix check below fits that
        // one as well.
        const std::string update = events().back();
        EXPECT_EQ(update.rfind("user_info_updated {\"email\":\"user@valdorin.test\",", 0), 0u) << update;

        panel->revoke(kEmail);
        ASSERT_TRUE(eventually([&] { return count_events("session_expired") == expired_before + 1; }));
        // Once no loop is alive, the loop can send no second session_expired, which makes the
        // exact count below reliable.
        ASSERT_TRUE(eventually([&] { return REFRESH_TASK().live_loops() == 0; }));
        EXPECT_FALSE(call("get_user_refresh_status").value.get<bool>());
        EXPECT_EQ(count_events("session_expired"), expired_before + 1);
        // As the last event, it also shows that no user update was pushed after the session ended.
        EXPECT_EQ(events().back(), R"(session_expired {"reason":"token_expired"})");
        // Here the marker is gone, while after a mere session check it stays.
        EXPECT_FALSE(API_CACHE().contains(CacheKey::custom("marker")));
        EXPECT_TRUE(logs.has("[API] Token expired (" + std::to_string(status) + "): 未登录或登陆已过期"));
        EXPECT_TRUE(logs.has("[Auth] Token expired, clearing cache and stopping refresh task"));
        Json e = error_of(call("get_user_info"));
        EXPECT_EQ(e["code"], "E4005");
        // Deletes the credentials, so the second pass starts with a fresh sign-in.
        ASSERT_TRUE(call("logout").ok);
    }
}

TEST_F(SessionCommands, CurrentApiUrlIsTheBaseExactlyAsStored) {
    api::oss::reset_global_api_config_for_testing();
    EXPECT_TRUE(call("get_current_api_url").value.is_null());
    api::oss::set_global_api_config("https://panel.example.test/", "api/v1");
    // The trailing slash has to survive, as the command hands the base back without normalising
    // it.
    EXPECT_EQ(call("get_current_api_url").value, "https://panel.example.test/");
}

TEST(AccountCommandTable, HoldsEveryAccountCommandOnce) {
    const std::set<std::string> account = {"login",
                                           "register",
                                           "send_email_verify",
                                           "reset_password",
                                           "check_session",
                                           "has_credentials",
                                           "logout",
                                           "get_user_info",
                                           "get_current_api_url",
                                           "get_user_refresh_status",
                                           "start_user_refresh",
                                           "refresh_user_info",
                                           "invalidate_cache",
                                           "fetch_and_save_subscription",
                                           "get_subscription_path",
                                           "check_subscription_exists",
                                           "delete_subscription_file",
                                           "load_subscription",
                                           "preload_user_data",
                                           "save_order",
                                           "get_order_detail",
                                           "fetch_plans",
                                           "fetch_orders",
                                           "get_payment_methods",
                                           "get_notices",
                                           "get_invite_info",
                                           "generate_invite_code",
                                           "get_traffic_log",
                                           "cancel_order",
                                           "checkout_order",
                                           "check_coupon",
                                           "redeem_gift_card"};
    // The set would silently swallow a name typed twice in the list above. The size check catches
    // that.
    ASSERT_EQ(account.size(), 32u);
    // A multiset keeps duplicates, so a command registered twice counts 2 and fails. Names in the
    // table that are not account commands are ignored.
    std::multiset<std::string> names;
    for (const auto& row : lib::command_table()) names.insert(std::string(row.name));
    for (const auto& name : account) EXPECT_EQ(names.count(name), 1u) << name;
}

}  // namespace
}  // namespace corvessa::auth_commands_test
