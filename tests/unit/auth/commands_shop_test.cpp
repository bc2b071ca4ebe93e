// The shop side: the cache warm-up, order creation and detail, and the plan and order lists
// served stale-while-revalidate, against the stand-in panel.
#include <algorithm>
#include <atomic>

#include "commands_support.h"

namespace corvessa::auth_commands_test {
namespace {

using api::cache::API_CACHE;
using api::cache::CacheKey;

// The routes the warm-up fetches. They belong to the five cache keys in all_warm(), so a change to
// one list needs the same change in the other.
const char* const kWarmRoutes[] = {"/user/plan/fetch", "/user/invite/fetch", "/user/stat/getTrafficLog",
                                   "/user/order/getPaymentMethod", "/user/order/fetch"};

// Fixture for tests that age the cache. The cache is reached through a global accessor, so its
// clock has to be put back after each test.
class ShopCommands : public AccountCommandsTest {
protected:
    void TearDown() override {
        // Drops the shifted clock. Left in place, it would make entries of the next test look
        // older than they are.
        API_CACHE().set_clock({});
        AccountCommandsTest::TearDown();
    }
    // Moves the cache's clock on by `by` from now on.
    void age_cache(std::chrono::seconds by) {
        // The lambda outlives this call, so it captures by as a copy. Time keeps running under the
        // shift, and a second call replaces the earlier shift instead of adding to it.
        API_CACHE().set_clock([by] { return std::chrono::steady_clock::now() + by; });
    }
    // Made for polling with eventually(): one missing entry is enough for false.
    bool all_warm() const {
        for (const auto& key : {CacheKey::plans(), CacheKey::invite_info(), CacheKey::traffic_log(),
                                CacheKey::payment_methods(), CacheKey::orders()})
            if (!API_CACHE().contains(key)) return false;
        return true;
    }
};

// --- warm-up ---

TEST_F(ShopCommands, WarmUpWithoutCredentialsSendsNothing) {
    LogCapture logs;
    Reply r = call("preload_user_data");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_TRUE(logs.has("[Preload] Not logged in, skipping"));
    // The warm-up does its fetching in the background, so a request sent by mistake could arrive
    // after the reply. The pause lets it show up before the count.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(standin.requests().size(), 0u);
}

TEST_F(ShopCommands, WarmUpAnswersBeforeItsFetchesFinishThenFillsTheCache) {
    LogCapture logs;
    signed_in();
    // The delay has to be set before the command runs. It leaves 700 ms in which the reply must
    // arrive and the cache must still be empty.
    for (const char* route : kWarmRoutes) panel->set_delay(route, 700);
    Reply r = call("preload_user_data");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    // Answered while every panel answer is still held back.
    EXPECT_EQ(API_CACHE().size(), 0u);
    EXPECT_TRUE(logs.has("[Preload] Preload tasks spawned"));

    ASSERT_TRUE(eventually([&] { return all_warm(); }));
    // One request per route: the warm-up neither repeats a fetch nor fetches a list twice.
    for (const char* route : kWarmRoutes) EXPECT_EQ(panel->count(route), 1u) << route;
    // Each task logs its line after its store: wait for the lines, not only for the cache.
    EXPECT_TRUE(eventually([&] {
        // The account has no orders, and the empty list still counts as loaded. all_warm() would
        // otherwise never become true.
        return logs.has("[Preload] Invite info loaded") && logs.has("[Preload] Orders loaded (0 items)");
    }));
    EXPECT_TRUE(events().empty());  // no "cache_updated" from the warm-up

    // The lists are served from the cache now.
    for (const char* route : kWarmRoutes) panel->set_delay(route, 0);
    ASSERT_TRUE(call("fetch_plans").ok);
    ASSERT_TRUE(call("fetch_orders").ok);
    // The count is still the one request of the warm-up. A fetch that went to the panel would make
    // it 2.
    EXPECT_EQ(panel->count("/user/plan/fetch"), 1u);
    EXPECT_EQ(panel->count("/user/order/fetch"), 1u);
}

TEST_F(ShopCommands, WarmUpResultsArrivingAfterLogoutAreDropped) {
    signed_in();
    for (const char* route : kWarmRoutes) panel->set_delay(route, 500);
    ASSERT_TRUE(call("preload_user_data").ok);
    // Signing out waits until each request has reached the panel. A logout before that could keep
    // a fetch from being sent, and no late answer would be left to drop.
    ASSERT_TRUE(eventually([&] {
        for (const char* route : kWarmRoutes)
            if (panel->count(route) == 0) return false;
        return true;
    }));
    ASSERT_TRUE(call("logout").ok);
    // Well beyond the 500 ms delay, so the held answers have come back by the time the cache is
    // checked.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(API_CACHE().size(), 0u);
    EXPECT_TRUE(events().empty());
}

TEST_F(ShopCommands, WarmUpWithARejectedTokenEndsTheSessionFromFourFetches) {
    signed_in();
    panel->revoke(kEmail);
    ASSERT_TRUE(call("preload_user_data").ok);
    // Waits for the five requests as well as the four events, so the invitation fetch has
    // certainly been sent when the events are counted.
    ASSERT_TRUE(eventually([&] {
        for (const char* route : kWarmRoutes)
            if (panel->count(route) == 0) return false;
        return count_events("session_expired") >= 4;
    }));
    // The wait above ends at four events. The pause gives a fifth one time to arrive, which the
    // exact count would then catch.
    std::this_thread::sleep_for(200ms);
    // The invitation fetch ends no session.
    EXPECT_EQ(count_events("session_expired"), 4);
    EXPECT_EQ(API_CACHE().size(), 0u);
}

// --- orders ---

TEST_F(ShopCommands, SaveOrderBodiesAndAnswers) {
    signed_in();
    struct Case {
        Json coupon;  // discarded when absent
        bool present;
        std::string body;
    };
    // A missing coupon and a null one give the same body without coupon_code, while an empty
    // string is sent as it is. The bodies are compared as text, so the sorted key order is part of
    // the expectation.
    const Case cases[] = {
        {Json(), false, R"({"period":"month_price","plan_id":2})"},
        {Json(nullptr), true, R"({"period":"month_price","plan_id":2})"},
        {Json(""), true, R"({"coupon_code":"","period":"month_price","plan_id":2})"},
    };
    // The trade number has 25 digits, more than a 64-bit integer can hold, so it has to travel as
    // a string. The one scripted answer serves the three calls below.
    panel->script("/user/order/save", Rule{200, R"({"data":"2024010112345678901234567"})"});
    for (const auto& c : cases) {
        Json args{{"planId", 2}, {"period", "month_price"}};
        if (c.present) args["couponCode"] = c.coupon;
        Reply r = call("save_order", args);
        ASSERT_TRUE(r.ok) << r.value.dump();
        EXPECT_EQ(r.value, "2024010112345678901234567");
        auto sent = panel->requests("/user/order/save");
        // Requests pile up over the passes, so the last one belongs to the current case.
        EXPECT_EQ(sent.back().body, c.body);
        EXPECT_EQ(sent.back().header("Authorization"), auth_data);
        EXPECT_EQ(sent.back().header("Content-Type"), "application/json; charset=utf-8");
    }

    struct Refusal {
        Rule answer;
        std::string text;
    };
    // A success status is not enough: data must be a string, and the number 12 leads to the fixed
    // sentence. When the panel sends a message of its own, that text is what must come through.
    const Refusal refusals[] = {
        {Rule{200, R"({"data":12})"}, "创建订单失败"},
        {Rule{200, R"({"data":null,"message":""})"}, ""},
        {Rule{422, R"({"message":"套餐周期参数有误"})"}, "套餐周期参数有误"},
        {Rule{401, R"({"message":"未登录或登陆已过期"})"}, "未登录或登陆已过期"},
    };
    for (const auto& c : refusals) {
        panel->script("/user/order/save", c.answer);
        Json e = error_of(call("save_order", Json{{"planId", 2}, {"period", "month_price"}}));
        EXPECT_EQ(e["code"], "E3003") << c.answer.body;
        const std::string message = e["message"];
        // Compares the end of the message, so text in front of the expected sentence is allowed.
        EXPECT_EQ(message.substr(message.size() - c.text.size()), c.text) << message;
    }
    // The 401 row must not end the session. Saving an order reports the refusal as E3003 and
    // leaves the credentials stored, unlike the list fetches, which send session_expired.
    EXPECT_EQ(count_events("session_expired"), 0);
    EXPECT_TRUE(call("has_credentials").value.get<bool>());
}

TEST_F(ShopCommands, SaveOrderAgainstThePanelAndReadItBack) {
    signed_in();
    Reply saved = call("save_order", Json{{"planId", 1}, {"period", "month_price"}, {"couponCode", nullptr}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    const std::string trade_no = saved.value;
    Reply detail = call("get_order_detail", Json{{"tradeNo", trade_no}});
    ASSERT_TRUE(detail.ok) << detail.value.dump();
    EXPECT_EQ(detail.value["trade_no"], trade_no);
    EXPECT_EQ(detail.value["period"], "month_price");
    // Pins the number of fields in the answer, so a field added or lost shows up here.
    EXPECT_EQ(detail.value.size(), 26u);
    // A second pending order is refused by the panel; its sentence is the whole message.
    Json e = error_of(call("save_order", Json{{"planId", 1}, {"period", "month_price"}}));
    EXPECT_EQ(e["code"], "E3003");
    EXPECT_EQ(e["message"], "您有未付款或开通中的订单，请稍后再试或将其取消") << e.dump();
    // So is a coupon's refusal, in the check's result and in the order.
    Reply coupon = call("check_coupon", Json{{"planId", 1}, {"code", "NO-SUCH-COUPON"}});
    // A refused coupon is still a successful call. The refusal sits in the result as valid false
    // with the reason in error.
    ASSERT_TRUE(coupon.ok) << coupon.value.dump();
    EXPECT_EQ(coupon.value["valid"], false);
    EXPECT_EQ(coupon.value["error"], "优惠券无效");
    // The pending order has to go first. While it exists, the panel refuses any further order with
    // the sentence above, and the coupon's own refusal would not be seen.
    ASSERT_TRUE(call("cancel_order", Json{{"tradeNo", trade_no}}).ok);
    Json bad = error_of(
        call("save_order", Json{{"planId", 1}, {"period", "month_price"}, {"couponCode", "EXPIRED"}}));
    EXPECT_EQ(bad["message"], "优惠券已过期") << bad.dump();
}

TEST_F(ShopCommands, AwkwardTradeNumbersTravelAsOneQueryValue) {
    signed_in();
    // These characters have a meaning of their own in a query. Unescaped, & would start a second
    // parameter, # would cut the query off and + could be read as a space.
    const std::string awkward = "a&b=c#d e+f/%";
    Json e = error_of(call("get_order_detail", Json{{"tradeNo", awkward}}));
    // No such order exists, so the call fails. What counts is the query that was sent.
    EXPECT_EQ(e["code"], "E3003");
    auto sent = panel->requests("/user/order/detail");
    // ASSERT, because the next lines index the first request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, "trade_no=a%26b%3Dc%23d%20e%2Bf%2F%25");
    EXPECT_EQ(sent[0].header("Authorization"), auth_data);
}

TEST_F(ShopCommands, OrderDetailAnswers) {
    signed_in();
    struct Case {
        Rule answer;
        std::string message_part;  // empty: success
    };
    // The first row sends numbers as strings, and "990" must come back as the number 990. A null
    // or a plain string as data is a parse failure, a reply without data yields its message, and
    // one with neither yields the fixed sentence.
    const Case cases[] = {
        {Rule{
             200,
             R"({"data":{"plan_id":"1","type":"1","period":"month_price","trade_no":"T1","total_amount":"990","status":"0"}})"},
         ""},
        {Rule{200, R"({"data":null})"}, "解析订单详情失败: "},
        {Rule{200, R"({"data":"T1"})"}, "解析订单详情失败: "},
        {Rule{200, R"({"message":"x"})"}, "x"},
        {Rule{500, R"({"message":"订单不存在或已支付"})"}, "订单不存在或已支付"},
        {Rule{401, R"({})"}, "获取订单详情失败"},
    };
    for (const auto& c : cases) {
        panel->script("/user/order/detail", c.answer);
        Reply r = call("get_order_detail", Json{{"tradeNo", "T1"}});
        // An empty message_part marks the row that must succeed. It is checked here and skips the
        // error checks below.
        if (c.message_part.empty()) {
            ASSERT_TRUE(r.ok) << r.value.dump();
            EXPECT_EQ(r.value["total_amount"], 990);
            EXPECT_EQ(r.value["plan_id"], 1);
            continue;
        }
        Json e = error_of(r);
        EXPECT_EQ(e["code"], "E3003") << c.answer.body;
        // Searches instead of comparing in full, since the parse failure text ends in a colon and
        // may be followed by details.
        EXPECT_NE(e["message"].get<std::string>().find(c.message_part), std::string::npos) << e.dump();
    }
    // As with saving an order, the 401 row ends no session.
    EXPECT_EQ(count_events("session_expired"), 0);
}

TEST_F(ShopCommands, OrderCommandsRefuseBadArgumentsAndMissingCredentials) {
    // A number in quotes is not converted. The refusal names the argument in argument_error.
    EXPECT_FALSE(call("save_order", Json{{"planId", "5"}, {"period", "month_price"}}).ok);
    EXPECT_NE(argument_error.find("planId"), std::string::npos);
    // 4294967296 is 2 to the 32nd, one more than an unsigned 32-bit integer holds. Cut down to 32
    // bits it would turn into plan 0, so it has to be refused.
    EXPECT_FALSE(call("save_order", Json{{"planId", 4294967296LL}, {"period", "month_price"}}).ok);
    EXPECT_NE(argument_error.find("planId"), std::string::npos);
    // The arguments are in order here, so this failure comes from the missing sign-in.
    Json e = error_of(call("get_order_detail", Json{{"tradeNo", "T1"}}));
    EXPECT_NE(e["message"].get<std::string>().find("未登录"), std::string::npos);
    EXPECT_EQ(standin.requests().size(), 0u);
}

// --- cached lists ---

TEST_F(ShopCommands, StaleListsAreRefreshedOnceForManyCallers) {
    signed_in();
    Reply first = call("fetch_plans");
    ASSERT_TRUE(first.ok) << first.value.dump();
    ASSERT_FALSE(first.value.empty());
    ASSERT_EQ(panel->count("/user/plan/fetch"), 1u);

    // Within the lifetime: no request.
    ASSERT_TRUE(call("fetch_plans").ok);
    EXPECT_EQ(panel->count("/user/plan/fetch"), 1u);

    // Past it: every caller gets the stale list at once; one refresh runs.
    age_cache(61s);
    // Holds the refresh open for 400 ms, so that the six callers meet it while it is still
    // running. A quick answer could finish between two calls and hide a missing guard against
    // double refreshes.
    panel->set_delay("/user/plan/fetch", 400);
    std::vector<std::thread> callers;
    // The callers raise this from their own threads, hence the atomic.
    std::atomic<int> same{0};
    for (int i = 0; i < 6; ++i) {
        callers.emplace_back([&] {
            Reply r = call("fetch_plans");
            // Being equal to the first answer means the caller got the stored list.
            if (r.ok && r.value == first.value) ++same;
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(same.load(), 6);
    ASSERT_TRUE(eventually([&] { return count_events("cache_updated") == 1; }));
    // The wait above ends at the first event. The pause leaves time for a surplus refresh or event
    // to appear before the exact counts.
    std::this_thread::sleep_for(200ms);
    // Two requests in total: the first fetch and a single refresh for the six callers.
    EXPECT_EQ(panel->count("/user/plan/fetch"), 2u);
    EXPECT_EQ(count_events("cache_updated"), 1);

    // The event carries the list with each record's keys sorted, "data" before "key".
    const std::string event = events().back();
    ASSERT_EQ(event.rfind("cache_updated ", 0), 0u);
    // 14 is the length of "cache_updated " with its space, so what remains is the JSON payload
    // alone.
    Json payload = Json::parse(event.substr(14));
    EXPECT_EQ(payload.begin().key(), "data");
    EXPECT_EQ(payload["key"], "plans");
    std::vector<std::string> keys;
    for (auto it = payload["data"][0].begin(); it != payload["data"][0].end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Pins the number of fields in a plan record.
    EXPECT_EQ(keys.size(), 22u);
}

TEST_F(ShopCommands, ARejectedTokenDuringARefreshEmptiesTheCache) {
    signed_in();
    // Stores the orders while the token still works. Without this entry the call after the
    // revocation would have to wait for the panel and could not return a stale list.
    ASSERT_TRUE(call("fetch_orders").ok);
    age_cache(61s);
    panel->revoke(kEmail);
    Reply stale = call("fetch_orders");
    ASSERT_TRUE(stale.ok);  // the stale list, at once
    ASSERT_TRUE(eventually([&] { return count_events("session_expired") == 1; }));
    std::this_thread::sleep_for(100ms);
    // A failed refresh must not announce new data, even though the caller already has its stale
    // answer.
    EXPECT_EQ(count_events("cache_updated"), 0);
    EXPECT_EQ(API_CACHE().size(), 0u);
    // The next call finds nothing and waits for the panel, which refuses.
    Json e = error_of(call("fetch_orders"));
    EXPECT_EQ(e["code"], "E4005");
}

TEST_F(ShopCommands, ListFetchFailures) {
    // No credentials, no entry: no request.
    Json e = error_of(call("fetch_plans"));
    EXPECT_NE(e["message"].get<std::string>().find("未登录"), std::string::npos);
    EXPECT_EQ(standin.requests().size(), 0u);

    signed_in();
    struct Case {
        const char* command;
        const char* route;
        Rule answer;
        std::string code;
        std::string message_part;
    };
    // Missing data gives E4003, but data that is present and null gives E5001. Of the refusals,
    // 401 and 403 count as an ended session and give E4005, while 404 and 500 stay E4003.
    const Case cases[] = {
        {"fetch_plans", "/user/plan/fetch", Rule{200, R"({})"}, "E4003", ""},
        {"fetch_plans", "/user/plan/fetch", Rule{200, R"({"data":null})"}, "E5001", ""},
        {"fetch_plans", "/user/plan/fetch", Rule{404, R"({"message":"x"})"}, "E4003", ""},
        // An ended session, in the real panel's form and in the other one.
        {"fetch_orders", "/user/order/fetch", Rule{403, R"({"message":"未登录或登陆已过期"})"}, "E4005", ""},
        {"fetch_plans", "/user/plan/fetch", Rule{401, R"({"message":"未登录或登陆已过期"})"}, "E4005", ""},
        {"fetch_plans", "/user/plan/fetch", Rule{500, R"({"message":"订阅计划不存在"})"}, "E4003",
         "订阅计划不存在"},
        {"fetch_orders", "/user/order/fetch", Rule{500, R"({"message":"boom"})"}, "E4003", ""},
    };
    for (const auto& c : cases) {
        panel->script(c.route, c.answer);
        Json err = error_of(call(c.command));
        EXPECT_EQ(err["code"], c.code) << c.command << " " << c.answer.body;
        if (!c.message_part.empty()) {
            EXPECT_NE(err["message"].get<std::string>().find(c.message_part), std::string::npos)
                << err.dump();
        }
        // Takes the scripted answer away again, so it does not reach beyond its own row.
        panel->clear_script(c.route);
    }
    // No failure leaves an entry behind. The rows depend on this too: a stored list would answer
    // the next call and its scripted reply would not be asked for.
    EXPECT_EQ(API_CACHE().size(), 0u);
    // Only the two ended sessions told the page.
    EXPECT_EQ(count_events("session_expired"), 2);

    // An empty list is a list, and is kept.
    panel->script("/user/order/fetch", Rule{200, R"({"data":[]})"});
    Reply empty = call("fetch_orders");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, Json::array());
    // The entry must exist although the list has no items. Treating empty as missing would send an
    // account without orders to the panel on every call.
    EXPECT_TRUE(API_CACHE().contains(CacheKey::orders()));
}

}  // namespace
}  // namespace corvessa::auth_commands_test
