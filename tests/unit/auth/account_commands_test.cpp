// The account commands against a scripted panel: client construction and credentials, the
// token-expiry handling, the user and notice caches, the stale-while-revalidate lists with
// their background refresh, invitations, and the order payment, coupon and gift-card calls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/cache.h"
#include "commands/auth/lists.h"
#include "commands/auth/notices.h"
#include "commands/auth/payment.h"
#include "commands/auth/rows.h"
#include "commands/auth/user_info.h"
#include "models/v2board/record.h"
#include "platform/windows.h"
#include "unit/api/v2board_test_support.h"
#include "unit/system/system_test_support.h"

namespace {

using namespace corvessa;
using namespace corvessa::v2board_testing;
using api::cache::API_CACHE;
using api::cache::CacheKey;
namespace ca = commands::auth;
using Json = nlohmann::json;

// The plan's name appears only in this answer, as kInfo carries just plan_id, so the "P" that
// tests read from plan_name comes from here.
constexpr const char* kSubscribe =
    R"({"data":{"email":"u@x","u":1,"d":2,"transfer_enable":100,"token":"st","plan":{"id":1,"name":"P","transfer_enable":1}}})";
constexpr const char* kInfo =
    R"({"data":{"email":"u@x","transfer_enable":100,"plan_id":1,"balance":5,"uuid":"id"}})";

// An Outcome holds its value at index 0 and an error string of JSON at index 1. On an unexpected
// success the test is marked failed and a null Json comes back, so std::get does not throw.
template <class T>
Json error_of(const ca::Outcome<T>& r) {
    EXPECT_EQ(r.index(), 1u);
    if (r.index() != 1) return Json();
    return Json::parse(std::get<1>(r));
}

// Puts the cache on a clock that moves only through age(), so entry lifetimes can be tested to the
// second without waiting. The base TearDown takes the clock out again.
class AccountCommandsTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        clock_ = std::make_unique<ManualClock>();
        API_CACHE().set_clock(clock_->fn());
    }
    // Loading a user takes both answers; with one of them missing the panel would reply 404 to
    // that request.
    void answer_user() {
        panel.answer("/api/v1/user/getSubscribe", 200, kSubscribe);
        panel.answer("/api/v1/user/info", 200, kInfo);
    }
    void age(std::chrono::seconds s) { clock_->advance(s); }
    std::unique_ptr<ManualClock> clock_;
};

TEST_F(AccountCommandsTest, NothingIsSentBeforeDiscoveryOrWithoutCredentials) {
    // Signing in first leaves the missing address as the only reason to fail in the first pass.
    sign_in();
    // No API address yet: every command fails with E_API_NOT_INIT.
    const std::vector<std::pair<const char*, std::function<Json()>>> commands = {
        {"get_user_info", [] { return error_of(ca::get_user_info()); }},
        {"get_notices", [] { return error_of(ca::get_notices()); }},
        {"get_invite_info", [] { return error_of(ca::get_invite_info()); }},
        {"get_traffic_log", [] { return error_of(ca::get_traffic_log()); }},
        {"get_payment_methods", [] { return error_of(ca::get_payment_methods()); }},
        {"generate_invite_code", [] { return error_of(ca::generate_invite_code()); }},
        {"cancel_order", [] { return error_of(ca::cancel_order("T")); }},
        {"checkout_order", [] { return error_of(ca::checkout_order("T", 1)); }},
        {"check_coupon", [] { return error_of(ca::check_coupon(1, "C")); }},
        {"redeem_gift_card", [] { return error_of(ca::redeem_gift_card("G")); }},
    };
    for (const auto& [name, run] : commands) {
        SCOPED_TRACE(name);
        Json e = run();
        // The commands wrap the lower error in E3003, so its own name can be found only inside the
        // message.
        EXPECT_EQ(e["code"], "E3003");
        EXPECT_EQ(e["category"], "runtime");
        EXPECT_NE(e["message"].get<std::string>().find("E_API_NOT_INIT"), std::string::npos);
    }
    // With an address but signed out: "未登录", still nothing sent.
    use_panel();
    // Now the address is set and the credentials are gone, so the same list of commands has to
    // fail for the other reason.
    ASSERT_TRUE(auth::credentials::CredentialManager::delete_credentials().ok());
    for (const auto& [name, run] : commands) {
        SCOPED_TRACE(name);
        EXPECT_NE(run()["message"].get<std::string>().find("未登录"), std::string::npos);
    }
    // Covers both passes: a command that sent first and checked afterwards would leave a request
    // here.
    EXPECT_TRUE(panel.requests().empty());
}

TEST_F(AccountCommandsTest, UserInfoIsCachedForItsLifetime) {
    use_panel();
    sign_in("AUTH-xyz");
    answer_user();
    auto first = ca::get_user_info();
    ASSERT_EQ(first.index(), 0u);
    EXPECT_EQ(std::get<0>(first).plan_name, "P");
    // The header carries the auth data exactly as saved, without a scheme such as Bearer in front.
    // at(0) throws if the request was never sent.
    EXPECT_EQ(panel.requests_to("/api/v1/user/info").at(0).header("Authorization"), "AUTH-xyz");
    // The lifetime is 60 seconds with the end included: at 60 the copy still answers and the count
    // stays 1, while at 61 the user is fetched again and it becomes 2.
    age(std::chrono::seconds(60));
    ASSERT_EQ(ca::get_user_info().index(), 0u);
    EXPECT_EQ(panel.count("/api/v1/user/getSubscribe"), 1u);
    age(std::chrono::seconds(1));
    ASSERT_EQ(ca::get_user_info().index(), 0u);
    EXPECT_EQ(panel.count("/api/v1/user/getSubscribe"), 2u);

    // A fresh copy is answered even when signed out; a refresh then needs the credentials.
    ASSERT_TRUE(auth::credentials::CredentialManager::delete_credentials().ok());
    ASSERT_EQ(ca::get_user_info().index(), 0u);
    EXPECT_NE(error_of(ca::refresh_user_info())["message"].get<std::string>().find("未登录"),
              std::string::npos);

    // A failed fetch leaves the cache as it was.
    sign_in();
    // An entry under another key, there to show that a failed user fetch does not clear the whole
    // cache the way a rejected token does.
    API_CACHE().set(CacheKey::notices(), std::vector<models::v2board::notice::Notice>{});
    panel.answer("/api/v1/user/getSubscribe", 500, R"({"message":"down"})");
    EXPECT_EQ(error_of(ca::refresh_user_info())["code"], "E4003");
    EXPECT_TRUE(API_CACHE().contains(CacheKey::notices()));
    // The refresh drops the old user before it fetches and a failure does not put it back, so the
    // next get_user_info has to ask the panel.
    EXPECT_FALSE(API_CACHE().contains(CacheKey::user_info()));
}

TEST_F(AccountCommandsTest, RejectedTokenEndsTheSessionOnce) {
    system_test::LogCapture logs;
    use_panel();
    sign_in();
    // A cached entry and a running task give the expiry something visible to clear and to stop;
    // the task's step does nothing by itself.
    API_CACHE().set(CacheKey::plans(), std::vector<models::v2board::plan::Plan>{});
    api::cache::REFRESH_TASK().start([] { return std::optional<std::string>(); });
    panel.answer("/api/v1/user/getSubscribe", 401, R"({"message":"expired"})");

    Json e = error_of(ca::get_user_info());
    EXPECT_EQ(e["code"], "E4005");
    EXPECT_EQ(API_CACHE().size(), 0u);
    EXPECT_FALSE(api::cache::REFRESH_TASK().is_running());
    // Exactly one event, carrying the reason as its payload. The command also returns E4005, so
    // the caller and the event listeners both learn of it.
    EXPECT_EQ(app.events_named("session_expired"), std::vector<std::string>{R"({"reason":"token_expired"})"});
    EXPECT_EQ(logs.count("[Auth] Token expired, clearing cache and stopping refresh task"), 1);
    EXPECT_TRUE(auth::credentials::CredentialManager::load().has_value());  // the page signs out

    // Without an application handle the same happens, silently.
    platform::set_app_handle(nullptr);
    // The handling still runs with no handle installed; only the event is skipped, which is why
    // the count below stays at 1.
    EXPECT_EQ(error_of(ca::get_user_info())["code"], "E4005");
    platform::set_app_handle(&app);
    EXPECT_EQ(app.events_named("session_expired").size(), 1u);

    // The real panel's form of the same refusal ends the session the same way.
    API_CACHE().set(CacheKey::plans(), std::vector<models::v2board::plan::Plan>{});
    api::cache::REFRESH_TASK().start([] { return std::optional<std::string>(); });
    // A 403 with this message is treated like a 401. The status and the message both reach the log
    // line checked below.
    panel.answer("/api/v1/user/getSubscribe", 403, R"({"message":"未登录或登陆已过期"})");
    EXPECT_EQ(error_of(ca::get_user_info())["code"], "E4005");
    EXPECT_EQ(API_CACHE().size(), 0u);
    EXPECT_FALSE(api::cache::REFRESH_TASK().is_running());
    EXPECT_EQ(app.events_named("session_expired").size(), 2u);
    EXPECT_EQ(logs.count("[API] Token expired (403): 未登录或登陆已过期"), 1);
    // Three calls were rejected, so the line was logged three times, while only two events went
    // out because one call had no handle.
    EXPECT_EQ(logs.count("[Auth] Token expired, clearing cache and stopping refresh task"), 3);
}

TEST_F(AccountCommandsTest, OtherErrorsAreLoggedAsAChain) {
    system_test::LogCapture logs;
    use_panel();
    sign_in();
    // Replaces the panel's address with a loopback port where nothing is expected to listen, so
    // the request fails at connection and never gets an HTTP status.
    api::oss::set_global_api_config("http://127.0.0.1:1", "api/v1");
    EXPECT_EQ(error_of(ca::get_notices())["code"], "E4003");
    // The outer error is logged on its own line and its cause follows as source[0]. Both are
    // needed to tell a connection failure from other failed requests.
    EXPECT_TRUE(logs.has("[API] error: Request failed"));
    EXPECT_TRUE(logs.has("[API] source[0]: 无法连接到服务器"));
    use_panel();
    // A 404 counts as a refusal on this path, unlike the notice path, where it stands for an empty
    // list.
    panel.answer("/api/v1/user/getSubscribe", 404, R"({"message":"no"})");
    Json refused = error_of(ca::get_user_info());
    EXPECT_EQ(refused["code"], "E4004");
    EXPECT_EQ(refused["message"], "no");  // the panel's words
    EXPECT_EQ(logs.count("[API] error: Access forbidden"), 1);
}

TEST_F(AccountCommandsTest, InvalidateCacheKeys) {
    for (const char* key :
         {"plans", "payment_methods", "notices", "traffic_log", "user_info", "invite_info", "orders"}) {
        SCOPED_TRACE(key);
        // The dereference requires that from_text knows the key, so this loop also checks the
        // accepted spellings.
        const auto k = *CacheKey::from_text(key);
        // The stored type does not matter here, because entries are removed by key without reading
        // their value.
        API_CACHE().set(k, std::vector<models::v2board::notice::Notice>{});
        EXPECT_EQ(ca::invalidate_cache(key).index(), 0u);
        EXPECT_FALSE(API_CACHE().contains(k));
        EXPECT_EQ(ca::invalidate_cache(key).index(), 0u);  // absent: still null
    }
    // Two entries that the rejected keys must leave alone. The custom one has no text key of its
    // own, as the "custom" case below shows.
    API_CACHE().set(CacheKey::custom("c"), std::vector<models::v2board::notice::Notice>{});
    API_CACHE().set(CacheKey::plans(), std::vector<models::v2board::notice::Notice>{});
    // Keys match exactly: other letter case, a leading blank and the empty text are refused, not
    // normalised.
    for (const char* bad : {"ALL", "User_Info", "", " plans", "custom"}) {
        Json e = error_of(ca::invalidate_cache(bad));
        EXPECT_EQ(e["code"], "E3003");
        // Cuts the wrapper's prefix at the first ": ". The expected text contains another ": ", so
        // searching from the end would cut away part of the message.
        EXPECT_EQ(e["message"].get<std::string>().substr(e["message"].get<std::string>().find(": ") + 2),
                  std::string("未知缓存键: ") + bad);
    }
    EXPECT_EQ(API_CACHE().size(), 2u);
    // "all" clears the custom entry too, so the size goes from 2 to 0.
    EXPECT_EQ(ca::invalidate_cache("all").index(), 0u);
    EXPECT_EQ(API_CACHE().size(), 0u);
}

TEST_F(AccountCommandsTest, NoticesAreCachedEvenWhenEmpty) {
    use_panel();
    sign_in();
    // A 404 is taken as "no notices": the call succeeds, and the empty list is cached like any
    // other answer.
    panel.answer("/api/v1/user/notice/fetch", 404, R"({"message":"gone"})");
    auto r = ca::get_notices();
    ASSERT_EQ(r.index(), 0u);
    EXPECT_TRUE(std::get<0>(r).empty());
    panel.answer(
        "/api/v1/user/notice/fetch", 200,
        R"({"data":[{"id":1,"title":"【重要】a","content":"c","show":0},{"id":2,"title":"b","content":"d","show":1}]})");
    // The panel already has two notices, but at 300 seconds the cached empty list still answers
    // and the count stays 1. One second more makes it too old.
    age(std::chrono::seconds(300));
    EXPECT_TRUE(std::get<0>(ca::get_notices()).empty());
    EXPECT_EQ(panel.count("/api/v1/user/notice/fetch"), 1u);
    age(std::chrono::seconds(1));
    auto fresh = ca::get_notices();
    ASSERT_EQ(std::get<0>(fresh).size(), 2u);
    EXPECT_FALSE(std::get<0>(fresh)[0].show);  // hidden notices are returned too, in order
}

TEST_F(AccountCommandsTest, StaleListIsAnsweredAtOnceAndRefreshedOnceForManyCallers) {
    use_panel();
    sign_in();
    panel.answer("/api/v1/user/invite/fetch", 200,
                 R"({"data":{"codes":[{"user_id":1,"code":"OLD"}],"stat":[1,0,0,10,0]}})");
    auto first = ca::get_invite_info();
    ASSERT_EQ(first.index(), 0u);
    // A fetch made while the caller waits announces nothing; cache_updated is kept for results
    // that arrive in the background.
    EXPECT_TRUE(app.events_named("cache_updated").empty());
    // At exactly 300 seconds the list is still fresh, so it is served without starting a refresh.
    age(std::chrono::seconds(300));
    ASSERT_EQ(std::get<0>(ca::get_invite_info()).codes.at(0).code, "OLD");
    EXPECT_EQ(panel.count("/api/v1/user/invite/fetch"), 1u);

    age(std::chrono::seconds(1));
    // The 400 ms delay keeps the first refresh in flight while the three calls below arrive. They
    // get the old list at once, and only one of them starts a request.
    panel.answer("/api/v1/user/invite/fetch", 200,
                 R"({"data":{"codes":[{"user_id":1,"code":"NEW"}],"stat":[2,0,0,10,0]}})", 400);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::get<0>(ca::get_invite_info()).codes.at(0).code, "OLD");
    ASSERT_TRUE(eventually([&] { return app.events_named("cache_updated").size() == 1; }));
    // Leaves time for a surplus refresh to reach the panel before counting. Two requests are
    // right: the first fetch and one background refresh.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(panel.count("/api/v1/user/invite/fetch"), 2u);
    EXPECT_EQ(
        app.events_named("cache_updated"),
        std::vector<std::string>{
            R"({"data":{"codes":[{"code":"NEW","created_at":0,"id":null,"pv":null,"status":0,"updated_at":0,"user_id":1}],)"
            R"("stat":{"available_commission":0,"commission_rate":10,"pending_commission":0,"registered_users":2,)"
            R"("valid_commission":0}},"key":"invite_info"})"});
    EXPECT_EQ(std::get<0>(ca::get_invite_info()).codes.at(0).code, "NEW");
}

TEST_F(AccountCommandsTest, BackgroundResultsAfterALogoutAreDropped) {
    use_panel();
    sign_in();
    panel.answer("/api/v1/user/order/getPaymentMethod", 200,
                 R"({"data":[{"id":1,"name":"A","payment":"P"}]})");
    ASSERT_EQ(ca::get_payment_methods().index(), 0u);
    age(std::chrono::seconds(301));
    // The 500 ms delay holds the answer back long enough for the cache to be cleared after the
    // request has arrived.
    panel.answer("/api/v1/user/order/getPaymentMethod", 200,
                 R"({"data":[{"id":2,"name":"B","payment":"P"}]})", 500);
    ASSERT_EQ(std::get<0>(ca::get_payment_methods()).at(0).name, "A");
    // Waiting for the second request proves that the refresh began before the clear; clearing
    // earlier would test a different case.
    ASSERT_TRUE(eventually([&] { return panel.count("/api/v1/user/order/getPaymentMethod") == 2; }));
    API_CACHE().clear();  // logout while the refresh is on its way
    // The refresh holds this key's lock while it works, so getting the lock means it has finished
    // and the checks below are not too early. The lock is released at once so later refreshes are
    // not blocked.
    ASSERT_TRUE(eventually([&] { return API_CACHE().try_lock_refresh(CacheKey::payment_methods()); }));
    API_CACHE().unlock_refresh(CacheKey::payment_methods());
    EXPECT_FALSE(API_CACHE().contains(CacheKey::payment_methods()));
    EXPECT_TRUE(app.events_named("cache_updated").empty());

    // The refresh loop's step likewise pushes no user after a logout.
    answer_user();
    // Overrides the immediate answer that answer_user() just set for this path.
    panel.answer("/api/v1/user/getSubscribe", 200, kSubscribe, 400);
    // The step blocks until the panel answers, so it runs on its own thread while the test clears
    // the cache.
    std::thread step([] { EXPECT_EQ(ca::user_refresh_step(), std::nullopt); });
    ASSERT_TRUE(eventually([&] { return panel.count("/api/v1/user/getSubscribe") == 1; }));
    API_CACHE().clear();
    step.join();
    // The step returned nullopt although its result was dropped, so a logout in the middle is not
    // reported as an error.
    EXPECT_TRUE(app.events_named("user_info_updated").empty());
    EXPECT_FALSE(API_CACHE().contains(CacheKey::user_info()));
    // The same step without a clear in between does push the user, which shows that the clear, and
    // not the step, suppressed the first one.
    EXPECT_EQ(ca::user_refresh_step(), std::nullopt);
    ASSERT_EQ(app.events_named("user_info_updated").size(), 1u);
    EXPECT_EQ(Json::parse(app.events_named("user_info_updated")[0])["plan_name"], "P");
}

TEST_F(AccountCommandsTest, RefreshesWhileTheWindowIsHiddenWaitForItToShow) {
    use_panel();
    sign_in();
    // As the assembly wires it: the waiting record goes out when the window shows.
    static const bool wired = [] {
        platform::on_main_window_shown(ca::send_waiting_user_update);
        return true;
    }();
    (void)wired;
    // Shows the window again on leaving the test, even after a failed assertion, so later tests do
    // not start hidden. It runs before TearDown, while app is still installed.
    struct ShownAgain {
        platform::AppHandle& app;
        ~ShownAgain() { platform::emit_window_visibility(app, true); }
    } shown_again{app};
    // Plan names of the pushed users in the order they went out, so the checks cover both which
    // records were sent and how many.
    const auto plans = [&] {
        std::vector<std::string> names;
        for (const auto& e : app.events_named("user_info_updated"))
            names.push_back(Json::parse(e)["plan_name"]);
        return names;
    };
    // As the refresh loop does before each step: the cached user is dropped first.
    const auto answer_plan = [&](const std::string& name) {
        // The clock stands still here, so without this the cached user would answer and the new
        // plan would never be fetched.
        API_CACHE().invalidate(CacheKey::user_info());
        panel.answer(
            "/api/v1/user/getSubscribe", 200,
            R"({"data":{"email":"u@x","u":1,"d":2,"transfer_enable":100,"token":"st","plan":{"id":1,"name":")" +
                name + R"(","transfer_enable":1}}})");
        panel.answer("/api/v1/user/info", 200, kInfo);
    };

    // Two refreshes while hidden: the second record takes the place of the first, and nothing is
    // emitted yet.
    platform::emit_window_visibility(app, false);
    answer_plan("first");
    EXPECT_EQ(ca::user_refresh_step(), std::nullopt);
    answer_plan("second");
    EXPECT_EQ(ca::user_refresh_step(), std::nullopt);
    EXPECT_TRUE(plans().empty());
    // Only the newest goes out, once, when the window shows; later refreshes go out at once.
    platform::emit_window_visibility(app, true);
    EXPECT_EQ(plans(), (std::vector<std::string>{"second"}));
    // Hiding and showing again with nothing waiting must not send "second" twice.
    platform::emit_window_visibility(app, false);
    platform::emit_window_visibility(app, true);
    EXPECT_EQ(plans().size(), 1u);
    answer_plan("third");
    EXPECT_EQ(ca::user_refresh_step(), std::nullopt);
    EXPECT_EQ(plans(), (std::vector<std::string>{"second", "third"}));

    // A record that waits when the user signs out is never sent.
    platform::emit_window_visibility(app, false);
    answer_plan("fourth");
    EXPECT_EQ(ca::user_refresh_step(), std::nullopt);
    // Clearing the cache stands for the sign-out and also discards the waiting "fourth", so
    // showing the window leaves the count at 2.
    API_CACHE().clear();
    platform::emit_window_visibility(app, true);
    EXPECT_EQ(plans().size(), 2u);
}

TEST_F(AccountCommandsTest, TrafficLogRejectedTokenInTheBackground) {
    use_panel();
    sign_in();
    panel.answer("/api/v1/user/stat/getTrafficLog", 200, R"({"data":[{"u":1,"d":2,"log_at":1700000000}]})");
    // The panel sends the time as log_at, and it is read into record_at.
    ASSERT_EQ(std::get<0>(ca::get_traffic_log()).at(0).record_at, 1700000000);
    age(std::chrono::seconds(301));
    // The refusal reaches only the background refresh; the caller below still gets the stale list
    // and no error.
    panel.answer("/api/v1/user/stat/getTrafficLog", 401, "{}");
    ASSERT_EQ(ca::get_traffic_log().index(), 0u);  // the stale list
    ASSERT_TRUE(eventually([&] { return app.events_named("session_expired").size() == 1; }));
    // The event alone does not show that the refresh is over. Once its lock can be taken the work
    // is done, and the cache can be checked.
    ASSERT_TRUE(eventually([&] { return API_CACHE().try_lock_refresh(CacheKey::traffic_log()); }));
    API_CACHE().unlock_refresh(CacheKey::traffic_log());
    EXPECT_EQ(API_CACHE().size(), 0u);
    EXPECT_TRUE(app.events_named("cache_updated").empty());
    // In the foreground the failure is 3003 around the 4005 error string.
    Json e = error_of(ca::get_traffic_log());
    EXPECT_EQ(e["code"], "E3003");
    EXPECT_NE(e["message"].get<std::string>().find("E4005"), std::string::npos);
    EXPECT_EQ(app.events_named("session_expired").size(), 2u);
    // Unusable answers are an empty list.
    panel.answer("/api/v1/user/stat/getTrafficLog", 200,
                 R"({"data":[{"u":1},{"u":"x","log_at":1,"record_at":2}]})");
    EXPECT_TRUE(std::get<0>(ca::get_traffic_log()).empty());
}

TEST_F(AccountCommandsTest, InvitationsReadTheirOwnStatus) {
    use_panel();
    sign_in();
    // stat lists the expected numbers in the panel's order: registered users, valid, pending,
    // rate, available. codes is the number of codes expected to be read.
    struct Case {
        const char* body;
        std::vector<std::int64_t> stat;
        std::size_t codes;
    };
    // One bad code empties the whole list: "b" has no user_id, so "a" is lost as well. A stat
    // array with fewer than five numbers gives zeros throughout. In [4,2.5,"7",null,9,11] the
    // entries that are not whole numbers become 0 and the sixth is ignored, leaving 4,0,0,0,9.
    // Numbers written as text are accepted inside a code but not in stat.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"data":{"codes":[{"user_id":1,"code":"a"},{"code":"b"}],"stat":[3,1,0,10,5]}})",
              {3, 1, 0, 10, 5},
              0},
             {R"({"data":{"codes":[],"stat":[1,2,3]}})", {0, 0, 0, 0, 0}, 0},
             {R"({"data":{"stat":[4,2.5,"7",null,9,11]}})", {4, 0, 0, 0, 9}, 0},
             {R"({"data":null})", {0, 0, 0, 0, 0}, 0},
             {R"({"data":{"codes":[{"user_id":"1","code":"a","pv":"3"}],"stat":[]}})", {0, 0, 0, 0, 0}, 1}}) {
        SCOPED_TRACE(c.body);
        panel.answer("/api/v1/user/invite/fetch", 200, c.body);
        // The internal form asks the panel on each call, so every case sees its own body, not the
        // previous result.
        auto r = ca::get_invite_info_internal();
        ASSERT_EQ(r.index(), 0u);
        const auto& s = std::get<0>(r).stat;
        EXPECT_EQ((std::vector<std::int64_t>{s.registered_users, s.valid_commission, s.pending_commission,
                                             s.commission_rate, s.available_commission}),
                  c.stat);
        EXPECT_EQ(std::get<0>(r).codes.size(), c.codes);
    }
    // A 200 without data but with a message is an error that carries the panel's words, whereas
    // `"data":null` above is read as empty.
    panel.answer("/api/v1/user/invite/fetch", 200, R"({"message":"邀请功能已关闭"})");
    Json e = error_of(ca::get_invite_info_internal());
    EXPECT_EQ(e["code"], "E3003");
    EXPECT_NE(e["message"].get<std::string>().find("邀请功能已关闭"), std::string::npos);

    // Seeded to show what survives: neither the 401 on reading nor the 500 on saving removes it or
    // ends the session.
    API_CACHE().set(CacheKey::invite_info(), models::v2board::invite::InviteData{});
    panel.answer("/api/v1/user/invite/fetch", 401, "{}");
    EXPECT_EQ(error_of(ca::get_invite_info_internal())["code"], "E3003");
    panel.answer("/api/v1/user/invite/save", 500, "{}");
    e = error_of(ca::generate_invite_code());
    EXPECT_NE(e["message"].get<std::string>().find("生成邀请码失败"), std::string::npos);
    EXPECT_TRUE(API_CACHE().contains(CacheKey::invite_info()));
    EXPECT_TRUE(app.events_named("session_expired").empty());

    // Only the status decides here, so this counts as a success whatever the message says. Success
    // drops the cached invitations, and the next read will fetch them with the new code.
    panel.answer("/api/v1/user/invite/save", 200, R"({"message":"failed, but 200"})");
    EXPECT_EQ(ca::generate_invite_code().index(), 0u);
    EXPECT_FALSE(API_CACHE().contains(CacheKey::invite_info()));
}

TEST_F(AccountCommandsTest, CheckoutAnswers) {
    use_panel();
    sign_in();
    struct Case {
        int status;
        const char* body;
        std::optional<std::string> type, data;  // expected on success
        const char* refusal;                    // expected text in the error's message otherwise
    };
    // Type 1 is a redirect and 0 a QR code; with no type, a link is taken as a redirect. The
    // number -1 succeeds with both fields empty, but the text "-1" is refused, as is a type 1
    // without data. For a failed status the panel's own message is passed on.
    const Case cases[] = {
        {200, R"({"type":1,"data":"https://pay/x"})", "redirect", "https://pay/x", nullptr},
        {200, R"({"type":0,"data":"qr-text"})", "qrcode", "qr-text", nullptr},
        {200, R"({"data":"https://pay/y"})", "redirect", "https://pay/y", nullptr},
        {200, R"({"type":-1,"data":true})", std::nullopt, std::nullopt, nullptr},
        {200, R"({"type":"-1","data":true})", std::nullopt, std::nullopt, "结算失败"},
        {200, R"({"type":1})", std::nullopt, std::nullopt, "结算失败"},
        {422, R"({"message":"订单已过期"})", std::nullopt, std::nullopt, "订单已过期"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        panel.answer("/api/v1/user/order/checkout", c.status, c.body);
        // The space in the order number shows that it goes into the JSON body unchanged.
        auto r = ca::checkout_order("T 1", 7);
        if (c.refusal) {
            Json e = error_of(r);
            EXPECT_EQ(e["code"], "E3003");
            EXPECT_NE(e["message"].get<std::string>().find(c.refusal), std::string::npos) << e.dump();
        } else {
            ASSERT_EQ(r.index(), 0u);
            EXPECT_EQ(std::get<0>(r).payment_type, c.type);
            EXPECT_EQ(std::get<0>(r).data, c.data);
        }
    }
    auto req = panel.requests_to("/api/v1/user/order/checkout").at(0);
    EXPECT_EQ(req.body, R"({"method":7,"trade_no":"T 1"})");
    EXPECT_EQ(req.header("Content-Type"), "application/json; charset=utf-8");
    // Fields without a value are written as null and not left out, so the receiver always finds
    // both keys.
    EXPECT_EQ(Json(models::v2board::record::write_value(api::v2board::CheckoutResult{})).dump(),
              R"({"data":null,"payment_type":null})");
}

TEST_F(AccountCommandsTest, CouponGiftCardAndCancel) {
    use_panel();
    sign_in();
    panel.answer("/api/v1/user/coupon/check", 200, R"({"data":{"name":"Spring","type":1,"value":500}})");
    auto ok = std::get<0>(ca::check_coupon(3, "SPRING"));
    // write_text keeps the record's own field order and writes an absent error as null, so the
    // comparison covers the exact text.
    EXPECT_EQ(models::v2board::record::write_text(ok),
              R"({"valid":true,"name":"Spring","type":1,"value":500,"error":null})");
    EXPECT_EQ(panel.requests().back().body, R"({"code":"SPRING","plan_id":3})");
    // A value that is not a whole number is left empty, not rounded to 9 or 10.
    panel.answer("/api/v1/user/coupon/check", 200, R"({"data":{"name":"S","type":1,"value":9.5}})");
    EXPECT_EQ(std::get<0>(ca::check_coupon(3, "S")).value, std::nullopt);
    // A refused coupon is a normal result with an error text, not a failed command. An empty
    // message from the panel is kept as it is; the default text is used only when there is none,
    // as in the next case.
    panel.answer("/api/v1/user/coupon/check", 400, R"({"message":""})");
    EXPECT_EQ(std::get<0>(ca::check_coupon(3, "S")).error, "");
    panel.answer("/api/v1/user/coupon/check", 500, R"({"error":1})");
    EXPECT_EQ(std::get<0>(ca::check_coupon(3, "S")).error, "优惠券无效");
    // With a body that is not JSON there is no verdict to read, so this time the command itself
    // fails.
    panel.answer("/api/v1/user/coupon/check", 500, "oops", 0, "text/plain");
    EXPECT_EQ(error_of(ca::check_coupon(3, "S"))["code"], "E3003");

    // A refused card leaves the cached user in place, while a redeemed one removes it below, since
    // the cached user may no longer match the account.
    API_CACHE().set(CacheKey::user_info(), models::v2board::user::User{});
    panel.answer("/api/v1/user/redeemgiftcard", 400, R"({"message":"卡已使用"})");
    auto refused = std::get<0>(ca::redeem_gift_card("G"));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.error, "卡已使用");
    EXPECT_TRUE(API_CACHE().contains(CacheKey::user_info()));
    // The type and value sent beside data do not reach the result; both come out as null.
    panel.answer("/api/v1/user/redeemgiftcard", 200, R"({"data":true,"type":2,"value":30})");
    EXPECT_EQ(models::v2board::record::write_text(std::get<0>(ca::redeem_gift_card("G"))),
              R"({"success":true,"type":null,"value":null,"error":null})");
    EXPECT_EQ(panel.requests().back().body, R"({"giftcard":"G"})");
    EXPECT_FALSE(API_CACHE().contains(CacheKey::user_info()));

    // The body is not an object, yet a 200 is enough for the cancellation to count.
    panel.answer("/api/v1/user/order/cancel", 200, "[]");
    EXPECT_EQ(ca::cancel_order("T").index(), 0u);
    API_CACHE().set(CacheKey::orders(), std::vector<models::v2board::notice::Notice>{});
    // A 401 here is reported as an ordinary E3003 with the panel's message. Unlike the user and
    // traffic calls, it neither clears the cache nor announces an expired session.
    panel.answer("/api/v1/user/order/cancel", 401, R"({"message":"未登录或登陆已过期"})");
    Json e = error_of(ca::cancel_order("T"));
    EXPECT_EQ(e["code"], "E3003");
    EXPECT_NE(e["message"].get<std::string>().find("未登录或登陆已过期"), std::string::npos);
    EXPECT_TRUE(API_CACHE().contains(CacheKey::orders()));
    EXPECT_TRUE(app.events_named("session_expired").empty());
}

TEST(AccountCommandRows, TwelveCommandsAreRegistered) {
    std::vector<std::string> names;
    for (const auto& row : commands::auth::account::rows()) names.emplace_back(row.name);
    // The comparison covers order as well as names, so adding, renaming or moving a row means
    // changing this list too.
    EXPECT_EQ(names, (std::vector<std::string>{"get_user_info", "refresh_user_info", "invalidate_cache",
                                               "get_notices", "get_invite_info", "generate_invite_code",
                                               "get_traffic_log", "get_payment_methods", "cancel_order",
                                               "checkout_order", "check_coupon", "redeem_gift_card"}));
}

}  // namespace
