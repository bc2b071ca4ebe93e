// The panel client against a scripted panel on loopback: URLs, byte-exact requests, the status
// map and the reading rules of the endpoints.
#include <gtest/gtest.h>

#include "api/v2board/client.h"
#include "constants.h"
#include "unit/api/v2board_test_support.h"
#include "unit/system/system_test_support.h"

namespace {

using namespace corvessa;
using namespace corvessa::v2board_testing;
using api::v2board::V2BoardClient;

// What an error carries: its text, else the text of its cause.
std::string carried(const AppError& e) {
    // The error's own text wins, and the text of its cause is read only when that is empty. An
    // error with neither yields an empty string, so comparing with "" checks that no words are
    // carried.
    if (!e.text().empty()) return e.text();
    return e.source() ? e.source()->text : std::string();
}

// Every test gets its own scripted panel from the base fixture. A test first sets the answer of a
// path, then calls the client, then inspects the recorded requests.
class V2boardClientTest : public AccountTest {
protected:
    // An empty base stands for the scripted panel's address, so a test names a base only when it
    // needs extra slashes or an address where nothing answers.
    V2BoardClient client(std::string base = {}, std::string path = "api/v1", std::uint64_t timeout = 5) {
        auto c = V2BoardClient::direct(base.empty() ? panel.base() : base, std::move(path), timeout);
        EXPECT_TRUE(c.ok());
        // The client is moved out of the local result, which dies at the end of this function.
        return std::move(*c);
    }
};

// Needs no panel: both functions under test are static or free and work on text alone.
TEST(V2boardClientPaths, BuildPathJoinsApiPathAndEndpoint) {
    struct Case {
        const char* api_path;
        const char* endpoint;
        const char* want;
    };
    // The API path loses its slashes at both ends and the endpoint its leading ones, then a single
    // slash joins them. A trailing slash of the endpoint survives, as in "api/v1/user/info/". With
    // an empty API path the endpoint comes back unchanged, leading slash included.
    for (const auto& c : std::initializer_list<Case>{{"/api/v1/", "/user/info", "api/v1/user/info"},
                                                     {"", "/user/info", "/user/info"},
                                                     {"api/v1", "//user/info", "api/v1/user/info"},
                                                     {"api/v1", "user/info/", "api/v1/user/info/"}}) {
        EXPECT_EQ(V2BoardClient::build_path(c.api_path, c.endpoint), c.want)
            << c.api_path << " " << c.endpoint;
    }
    // A space becomes %20 and not "+", and a literal "+" becomes %2B, so the two stay distinct
    // after decoding. Encoding goes byte by byte: "é" is two bytes in UTF-8 and gives %C3%A9.
    EXPECT_EQ(api::v2board::percent_encode_query_value("a b&c=d#e+f/é"), "a%20b%26c%3Dd%23e%2Bf%2F%C3%A9");
}

TEST_F(V2boardClientTest, SlashesOfBaseAndApiPathCollapseToOne) {
    panel.answer("/api/v1/user/invite/save", 200, "{}");
    auto c = client(panel.base() + "//", "/api/v1/");
    // The base is kept exactly as it was passed. The surplus slashes disappear only when a request
    // URL is built, which the target below shows.
    EXPECT_EQ(c.base_url(), panel.base() + "//");
    auto r = c.request_json(api::v2board::Method::Get, "/user/invite/save", {}, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(panel.requests().at(0).target, "/api/v1/user/invite/save");

    panel.answer("/user/invite/save", 200, "{}");
    // With an empty API path the endpoint follows the base directly, with neither a doubled nor a
    // missing slash. The request log keeps growing across clients, hence index 1 below.
    ASSERT_TRUE(client(panel.base(), "")
                    .request_json(api::v2board::Method::Get, "/user/invite/save", {}, std::nullopt)
                    .ok());
    EXPECT_EQ(panel.requests().at(1).target, "/user/invite/save");
}

TEST_F(V2boardClientTest, SignInRequestsAreByteExact) {
    panel.answer("/api/v1/passport/auth/login", 200, R"({"data":{"token":"T","auth_data":"Bearer x"}})");
    panel.answer("/api/v1/passport/auth/register", 200, R"({"data":{"token":"T2","auth_data":"A2"}})");
    auto c = client();

    auto login = c.login("a@b.c", "p \"w\"é");
    ASSERT_TRUE(login.ok());
    EXPECT_EQ(login->token, "T");
    EXPECT_EQ(login->auth_data, "Bearer x");
    auto req = panel.requests_to("/api/v1/passport/auth/login").at(0);
    EXPECT_EQ(req.method, "POST");
    // The body is compared as text, so key order and the absence of spaces count too. Keys are in
    // alphabetical order, here and in the registration bodies below.
    EXPECT_EQ(req.body, R"({"email":"a@b.c","password":"p \"w\"é"})");
    EXPECT_EQ(req.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(req.header("Accept-Language"), "zh-CN,zh;q=0.9");
    // Signing in happens before there is a token, so the header must be absent, not merely empty.
    EXPECT_EQ(req.header("Authorization"), std::nullopt);
    EXPECT_EQ(req.header("User-Agent"), constants::api_user_agent());

    // The two registrations differ only in the invite code. Without one the key is left out of the
    // body altogether and not sent as null or "".
    ASSERT_TRUE(c.register_account("a@b.c", "pw", "123456", std::string_view("INV")).ok());
    ASSERT_TRUE(c.register_account("a@b.c", "pw", "123456", std::nullopt).ok());
    auto regs = panel.requests_to("/api/v1/passport/auth/register");
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0].body, R"({"email":"a@b.c","email_code":"123456","invite_code":"INV","password":"pw"})");
    EXPECT_EQ(regs[1].body, R"({"email":"a@b.c","email_code":"123456","password":"pw"})");
    // The language header belongs to the login request and is not shared by registration.
    EXPECT_EQ(regs[0].header("Accept-Language"), std::nullopt);
}

TEST_F(V2boardClientTest, SignInAnswersThatAreNotCredentials) {
    auto c = client();
    struct Case {
        int status;
        const char* body;
        const char* text;
    };
    // A 200 answer still fails when a credential is missing, and a number in place of auth_data
    // counts as missing. A message that is text is passed on even when empty, so the 422 row
    // carries "" and not the default. A message of another type, such as 7, gives way to the
    // default text.
    for (const auto& cs : std::initializer_list<Case>{
             {200, R"({"data":{"auth_data":"A"}})", "登录响应缺少 token"},
             {200, R"({"data":{"token":"T","auth_data":5}})", "登录响应缺少 auth_data"},
             {500, R"({"message":"邮箱或密码错误"})", "邮箱或密码错误"},
             {422, R"({"message":""})", ""},
             {200, R"({"message":7})", "登录失败"}}) {
        SCOPED_TRACE(cs.body);
        // Sets the answer of the same path anew for each row, so one client serves the whole
        // table.
        panel.answer("/api/v1/passport/auth/login", cs.status, cs.body);
        auto r = c.login("a", "b");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), 4004);
        EXPECT_EQ(carried(r.error()), cs.text);
    }
    // Status 200 is not enough here: "data" set to false means the mail was not sent, and with no
    // message in the answer the endpoint's default text is used.
    panel.answer("/api/v1/passport/comm/sendEmailVerify", 200, R"({"data":false})");
    auto verify = c.send_email_verify("a@b");
    ASSERT_FALSE(verify.ok());
    EXPECT_EQ(carried(verify.error()), "发送验证码失败");
    EXPECT_EQ(panel.requests_to("/api/v1/passport/comm/sendEmailVerify").at(0).body, R"({"email":"a@b"})");
}

TEST_F(V2boardClientTest, AuthorizationIsSentAsStoredUnlessItHoldsControlBytes) {
    panel.answer("/api/v1/user/notice/fetch", 200, R"({"data":[]})");
    auto c = client();
    // A tab is legal inside a header value and passes unchanged, while a line feed would end the
    // header line early. The second value is therefore not sent at all, neither cut nor cleaned,
    // and the request still goes out without the header.
    ASSERT_TRUE(c.get_notices("Bearer abc\tdef").ok());
    ASSERT_TRUE(c.get_notices("abc\ndef").ok());
    auto reqs = panel.requests_to("/api/v1/user/notice/fetch");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer abc\tdef");
    // A GET has no body, so it announces no content type.
    EXPECT_EQ(reqs[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[1].header("Authorization"), std::nullopt);
}

TEST_F(V2boardClientTest, StatusMapOfTheUserLookup) {
    auto c = client();
    struct Case {
        int status;
        const char* body;
        const char* content_type;
        int code;
        const char* text_prefix;
    };
    // The body is decoded before a server error is mapped: the 502 page in HTML gives 5001 and not
    // 4003, and broken UTF-8 is reported before any JSON error. A 404 falls through to the
    // endpoint's own 4004 with the panel's message or the default text. "data" set to null is a
    // parse failure (5001), but an answer without "data" is a refusal (4004).
    const Case cases[] = {
        {401, R"({"message":"expired"})", "application/json", 4005, ""},
        {403, R"({"message":"未登录或登陆已过期"})", "application/json", 4005, ""},
        {403, "{}", "application/json", 4005, ""},
        {500, R"({"message":"遇到了些问题"})", "application/json", 4003, "服务器错误: 遇到了些问题"},
        {503, "{}", "application/json", 4003, "服务器错误: 请求失败"},
        {502, "<html><body>Bad Gateway</body></html>", "text/html", 5001, "Invalid JSON response: "},
        {200, "", "application/json", 5001, "Invalid JSON response: "},
        {200, "{\"data\":\"\xff\xfe\"}", "application/json", 5001, "Invalid UTF-8 response: "},
        {404, R"({"message":"not here"})", "application/json", 4004, "not here"},
        {404, R"({"message":12})", "application/json", 4004, "获取用户信息失败"},
        {200, R"({"data":null})", "application/json", 5001, "解析用户信息失败: "},
        {200, R"({"data":{"transfer_enable":1}})", "application/json", 5001,
         "解析用户信息失败: missing field `email`"},
        {200, "{}", "application/json", 4004, "获取用户信息失败"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(std::to_string(cs.status) + " " + cs.body);
        // The argument after the body is the delay of the answer; zero replies at once and is
        // spelled out only to reach the content type.
        panel.answer("/api/v1/user/info", cs.status, cs.body, 0, cs.content_type);
        auto r = c.get_user_info("A");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), cs.code);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Parser details after the prefix stay unchecked, and rows with an empty prefix
        // check the code alone.
        EXPECT_TRUE(carried(r.error()).rfind(cs.text_prefix, 0) == 0) << carried(r.error());
    }
}

// A real panel refuses a missing, revoked or expired token on its signed-in routes with 403 and
// never sends 401: on every endpoint of the status map both end the session alike.
TEST_F(V2boardClientTest, BothFormsOfARejectedTokenEndTheSessionOnEveryMappedEndpoint) {
    auto c = client();
    using Call = std::function<std::optional<AppError>()>;
    // The endpoints return results of different types. This generic lambda reduces each to its
    // error, or to nothing on success, so that one table can hold them all.
    auto failure = [](const auto& r) -> std::optional<AppError> {
        if (r.ok()) return std::nullopt;
        return r.error();
    };
    // The full user lookup is listed under getSubscribe because that is its first request: a
    // refusal there ends the call before the user info route is asked.
    const std::vector<std::pair<std::string, Call>> endpoints = {
        {"/user/info", [&] { return failure(c.get_user_info("A")); }},
        {"/user/getSubscribe", [&] { return failure(c.get_full_user("A")); }},
        {"/user/notice/fetch", [&] { return failure(c.get_notices("A")); }},
        {"/user/stat/getTrafficLog", [&] { return failure(c.get_traffic_log("A")); }},
        {"/user/order/getPaymentMethod", [&] { return failure(c.get_payment_methods("A")); }},
        {"/user/plan/fetch", [&] { return failure(c.fetch_plans("A")); }},
    };
    for (int status : {401, 403}) {
        for (const auto& [route, call] : endpoints) {
            SCOPED_TRACE(std::to_string(status) + " " + route);
            // A fresh capture for each call keeps the log lines of earlier rounds out of the
            // checks below.
            system_test::LogCapture logs;
            panel.answer("/api/v1" + route, status, R"({"message":"未登录或登陆已过期"})");
            auto e = call();
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->code(), 4005);
            EXPECT_EQ(e->kind(), AppError::Kind::TokenExpired);
            EXPECT_TRUE(logs.has("[API] Token expired (" + std::to_string(status) + "): 未登录或登陆已过期"));
            // A 403 must take the same branch as a 401. A "Forbidden" line beside the expiry line
            // would mean it was also handled as an ordinary refusal.
            for (const auto& m : logs.messages())
                EXPECT_EQ(m.rfind("[API] Forbidden", 0), std::string::npos) << m;
        }
    }
    // The sign-in routes are not signed-in ones: a 403 there stays the refusal it was.
    panel.answer("/api/v1/passport/auth/login", 403, R"({"message":"未登录或登陆已过期"})");
    auto login = c.login("a@b.test", "password123");
    ASSERT_FALSE(login.ok());
    EXPECT_EQ(login.error().code(), 4004);
    // So does a 403 on a signed-in route without the status map.
    panel.answer("/api/v1/user/order/detail", 403, R"({"message":"未登录或登陆已过期"})");
    // Order detail reads the status itself, so the same 403 gives its own code 4003 and does not
    // end the session.
    EXPECT_EQ(c.get_order_detail("A", "T").error().code(), 4003);
}

// A refusal's user-facing message is the panel's own sentence: the first field message of a
// validation answer (fields in the panel's order, not sorted), else "message", else the
// endpoint's default text. The code and the detail text stay those of the refusal.
TEST_F(V2boardClientTest, RefusalsCarryThePanelsOwnWordsForTheUser) {
    auto c = client();
    struct Case {
        const char* endpoint;
        int status;
        const char* body;
        int code;
        const char* shown;
    };
    // In the first validation row "password" comes before "email" in the body, though sorting
    // would put "email" first, so a reader that sorts keys would show the wrong sentence. An empty
    // "errors" object falls back to "message", and a null message to the default text. Sign-in
    // routes give 4004, the order and plan routes 4003.
    const Case cases[] = {
        {"/passport/auth/login", 500, R"({"message":"邮箱或密码错误"})", 4004, "邮箱或密码错误"},
        {"/passport/auth/login", 500, R"({"message":"该账户已被停止使用"})", 4004, "该账户已被停止使用"},
        {"/passport/auth/login", 422,
         R"({"message":"The given data was invalid.","errors":{"password":["密码必须大于8位数"],"email":["邮箱格式不正确"]}})",
         4004, "密码必须大于8位数"},
        {"/passport/auth/login", 422, R"({"message":"The given data was invalid.","errors":{}})", 4004,
         "The given data was invalid."},
        {"/passport/auth/login", 400, R"({"message":null})", 4004, "登录失败"},
        {"/passport/comm/sendEmailVerify", 500, R"({"message":"验证码已发送，请过一会儿再请求"})", 4004,
         "验证码已发送，请过一会儿再请求"},
        {"/user/order/save", 500, R"({"message":"您有未付款或开通中的订单，请稍后再试或将其取消"})", 4003,
         "您有未付款或开通中的订单，请稍后再试或将其取消"},
        {"/user/order/save", 422,
         R"({"message":"The given data was invalid.","errors":{"period":["套餐周期参数有误"]}})", 4003,
         "套餐周期参数有误"},
        {"/user/plan/fetch", 500, R"({"message":"订阅计划不存在"})", 4003, "订阅计划不存在"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(std::string(cs.endpoint) + " " + cs.body);
        panel.answer(std::string("/api/v1") + cs.endpoint, cs.status, cs.body);
        // Stays empty until one of the branches below matches. A row whose endpoint has no branch
        // therefore fails at the check that follows and cannot pass unnoticed.
        std::optional<AppError> e;
        const std::string endpoint = cs.endpoint;
        if (endpoint == "/passport/auth/login") e = c.login("a@b.test", "x").error();
        if (endpoint == "/passport/comm/sendEmailVerify") e = c.send_email_verify("a@b.test").error();
        if (endpoint == "/user/order/save") e = c.save_order("A", 1, "month_price", std::nullopt).error();
        if (endpoint == "/user/plan/fetch") e = c.fetch_plans("A").error();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->code(), cs.code);
        ASSERT_TRUE(e->panel_message().has_value());
        EXPECT_EQ(*e->panel_message(), cs.shown);
        // The JSON form keeps the two texts apart: "message" holds the panel's sentence for the
        // user, "details" the full display text of the error.
        const auto json = nlohmann::json::parse(e->to_json_string());
        EXPECT_EQ(json["message"], cs.shown);
        EXPECT_EQ(json["details"], e->display());
    }
    // A server failure without words of the panel keeps the fixed text of a failed request.
    panel.answer("/api/v1/user/plan/fetch", 502, "{}");
    // The body is valid JSON but holds no message, so the panel message must be absent and not
    // filled with the fixed text.
    auto bare = c.fetch_plans("A");
    EXPECT_FALSE(bare.error().panel_message().has_value());
    EXPECT_EQ(carried(bare.error()), "服务器错误: 请求失败");
}

TEST_F(V2boardClientTest, ListEndpointsWithAndWithoutTheStatusMap) {
    auto c = client();
    // The notice list: anything unusable is an empty list; only the status map fails it.
    for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
             {404, R"({"message":"x"})"},
             {200, "{}"},
             {200, R"({"data":{"a":1}})"},
             {200, R"({"data":[{"id":1,"title":"t","content":"c"},{"id":2,"content":"c"}]})"}}) {
        // In the last row only the second notice lacks a title, yet the good first one is lost
        // too: the list is read as a whole or not at all.
        panel.answer("/api/v1/user/notice/fetch", status, body);
        auto r = c.get_notices("A");
        ASSERT_TRUE(r.ok()) << body;
        EXPECT_TRUE(r->empty()) << body;
    }
    panel.answer("/api/v1/user/notice/fetch", 403, R"({"message":"no"})");
    EXPECT_EQ(c.get_notices("A").error().code(), 4005);

    // Plans: 4003 with the message or the default text, 5001 with the parse prefix.
    struct Case {
        int status;
        const char* body;
        int code;
        const char* text;
    };
    // Unlike the notice list, a plan answer without usable data is an error. A missing "data"
    // gives 4003 with the message or the default text, while "data" set to null reaches the record
    // reader and fails there with 5001.
    for (const auto& cs :
         std::initializer_list<Case>{{200, R"({"message":"x"})", 4003, "x"},
                                     {200, "{}", 4003, "获取套餐列表失败"},
                                     {404, R"({"message":"x"})", 4003, "x"},
                                     {401, "{}", 4005, ""},
                                     {200, R"({"data":null})", 5001, "解析套餐列表失败: "}}) {
        SCOPED_TRACE(cs.body);
        panel.answer("/api/v1/user/plan/fetch", cs.status, cs.body);
        auto r = c.fetch_plans("A");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), cs.code);
        EXPECT_TRUE(carried(r.error()).rfind(cs.text, 0) == 0) << carried(r.error());
    }
}

TEST_F(V2boardClientTest, FullUserAsksTwiceInOrderAndStopsAtTheFirstFailure) {
    auto c = client();
    // The two answers disagree on purpose: email "a" here and "b" in the user info. The checks
    // below show that the subscription answer wins, that its "token" becomes subscribe_token and
    // that plan_name comes from the nested plan.
    panel.answer(
        "/api/v1/user/getSubscribe", 200,
        R"({"data":{"email":"a","u":5,"d":7,"transfer_enable":100,"token":"st","subscribe_url":"http://s/x",)"
        R"("plan":{"id":1,"name":"P","transfer_enable":10}}})");
    panel.answer("/api/v1/user/info", 200,
                 R"({"data":{"email":"b","transfer_enable":1,"plan_id":3,"balance":50,"uuid":"x"}})");
    auto user = c.get_full_user("A");
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(user->email, "a");
    EXPECT_EQ(user->plan_name, "P");
    EXPECT_EQ(user->subscribe_token, "st");
    auto reqs = panel.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/api/v1/user/getSubscribe");
    EXPECT_EQ(reqs[1].path, "/api/v1/user/info");

    // Clears the recorded requests, so that the count at the end of the test covers one call only.
    panel.forget();
    // Here the first request succeeds and the second is refused: the subscription data alone is
    // not returned as a partial user.
    panel.answer("/api/v1/user/info", 401, "{}");
    EXPECT_EQ(c.get_full_user("A").error().code(), 4005);

    panel.forget();
    panel.answer("/api/v1/user/getSubscribe", 404, "{}");
    auto r = c.get_full_user("A");
    EXPECT_EQ(r.error().code(), 4004);
    EXPECT_EQ(carried(r.error()), "获取订阅信息失败");
    // A single request proves that the user info route is not asked once the subscription route
    // has failed.
    EXPECT_EQ(panel.requests().size(), 1u);
}

TEST_F(V2boardClientTest, OrderCallsEncodeTheTradeNumberAndReadTheirAnswers) {
    auto c = client();
    // The identifiers and the amount come as texts here, and "990" must be read as the number 990.
    panel.answer(
        "/api/v1/user/order/detail", 200,
        R"({"data":{"plan_id":"2","type":1,"period":"month_price","trade_no":"a b&c=d#e","total_amount":"990"}})");
    auto order = c.get_order_detail("A", "a b&c=d#e");
    ASSERT_TRUE(order.ok());
    EXPECT_EQ(order->total_amount, 990);
    // Only the value is encoded. Unencoded, the "&" would start a second parameter and the "#"
    // would cut off the rest of the query.
    EXPECT_EQ(panel.requests().back().target, "/api/v1/user/order/detail?trade_no=a%20b%26c%3Dd%23e");

    panel.answer("/api/v1/user/order/save", 200, R"({"data":"T123"})");
    // An empty coupon code is still a given one and is sent as "". Only an absent one drops the
    // key, as the last body shows.
    ASSERT_EQ(c.save_order("A", 5, "month_price", std::string_view("")).value(), "T123");
    EXPECT_EQ(panel.requests().back().body, R"({"coupon_code":"","period":"month_price","plan_id":5})");
    // The trade number must be text: the number 12 is not converted but treated as a failed order,
    // with the default text.
    panel.answer("/api/v1/user/order/save", 200, R"({"data":12})");
    EXPECT_EQ(carried(c.save_order("A", 5, "month_price", std::nullopt).error()), "创建订单失败");
    EXPECT_EQ(panel.requests().back().body, R"({"period":"month_price","plan_id":5})");
}

TEST_F(V2boardClientTest, TransportFailures) {
    // The answer is held back for longer than the timeout of 1 given to the client below, so the
    // call ends by timeout with its own code, 4006.
    panel.answer("/api/v1/user/info", 200, R"({"data":{}})", 3000);
    auto slow = client(panel.base(), "api/v1", 1).get_user_info("A");
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().code(), 4006);

    // Nothing is expected to listen on port 1, so the connection is refused at once. That gives
    // 4003 with a fixed text, distinct from the timeout code above.
    auto refused = client("http://127.0.0.1:1", "api/v1", 2).get_user_info("A");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), 4003);
    EXPECT_EQ(carried(refused.error()), "无法连接到服务器");
}

}  // namespace
