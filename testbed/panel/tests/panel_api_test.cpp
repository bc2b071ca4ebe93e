// The stand-in panel API against real HTTP on loopback: sessions and their rejection, the
// account flows, stateful orders, coupons, gift cards and invitations, the lists, the
// subscription link (also loaded by the stand-in core), request recording and scripting.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "panel_api.h"
#include "standin.h"

// POSIX leaves this declaration to the program. The core started further down gets this
// environment.
extern char** environ;

namespace corvessa::testbed::panel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kEmail = "user@valdorin.test";
constexpr const char* kPassword = "password123";
// The text that goes with a refused session, whether the status is 403 or 401.
constexpr const char* kRejected = "未登录或登陆已过期";

// A request without a response gives null, and a body that is not JSON gives a discarded value, so
// parsing does not throw and the checks on the result fail instead.
Json body_of(const httplib::Result& r) {
    return r ? Json::parse(r->body, nullptr, false) : Json();
}

class PanelApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The areas are installed before the listener starts, so the first request already finds
        // them. Tests change the registration switches through the guest area's configuration and
        // use the admin area's paths.
        install_guest_area(s);
        install_admin_area(s);
        panel = install_panel_api_area(s);
        // Port 0 lets the system choose, so tests running side by side do not compete for one
        // number.
        port = s.add_http_listener("panel", 0);
        ASSERT_GT(port, 0);
        // The result is a copy taken at creation. Its id, token and expiry serve as expected
        // values later, but changes made by requests do not show in it; read those through
        // user_info.
        user = panel->add_account({.email = kEmail,
                                   .password = kPassword,
                                   .plan_id = 1,
                                   .expired_at = std::time(nullptr) + 30 * 86400});
    }

    // A new client per call means no connection is shared between requests. The 10 second limit is
    // far above the longest delay scripted here, 300 ms.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        return c;
    }
    // The session value goes into the header bare, without a scheme word. An empty one sends no
    // header at all, which is how the tests make a request without a session.
    httplib::Result get(const std::string& route, const std::string& auth = "", httplib::Headers h = {}) {
        if (!auth.empty()) h.emplace("Authorization", auth);
        return client().Get(("/api/v1" + route).c_str(), h);
    }
    httplib::Result post(const std::string& route, const Json& body, const std::string& auth = "") {
        httplib::Headers h;
        if (!auth.empty()) h.emplace("Authorization", auth);
        return client().Post(("/api/v1" + route).c_str(), h, body.dump(), "application/json; charset=utf-8");
    }
    // A refused login gives an empty string, so a test can check for success or refusal with
    // empty().
    std::string login(const std::string& email = kEmail, const std::string& password = kPassword) {
        const Json j = body_of(post("/passport/auth/login", {{"email", email}, {"password", password}}));
        return j.contains("data") ? j["data"].value("auth_data", std::string()) : std::string();
    }
    Json user_info(const std::string& auth) { return body_of(get("/user/info", auth))["data"]; }

    Standin s;
    std::shared_ptr<PanelApi> panel;
    int port = 0;
    Account user;
};

// Three steps: the login answer, the log entry it leaves, and then which ways of presenting a
// session are accepted.
TEST_F(PanelApiTest, LoginIssuesAuthDataThatOnlyThePanelsFormsCarry) {
    const auto r = client().Post("/api/v1/passport/auth/login", {{"Accept-Language", "zh-CN,zh;q=0.9"}},
                                 R"({"email":"user@valdorin.test","password":"password123"})",
                                 "application/json; charset=utf-8");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const Json data = body_of(r)["data"];
    // The token belongs to the account and is the one in its subscription link. It is not the
    // session: that is auth_data, and the table below shows the token being refused in its place.
    EXPECT_EQ(data["token"], user.token);
    EXPECT_TRUE(std::regex_match(data["token"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(data["is_admin"], 0);
    const std::string auth = data["auth_data"];
    // Three parts of unpadded URL-safe Base64, the form jwt_encode produces.
    EXPECT_TRUE(std::regex_match(auth, std::regex("[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+")));

    // The raw request is kept as it came.
    const auto logged = panel->requests("/passport/auth/login");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "POST");
    EXPECT_EQ(logged[0].body, R"({"email":"user@valdorin.test","password":"password123"})");
    // The name is in lower case here, so this also relies on the lookup ignoring case.
    EXPECT_EQ(logged[0].header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(logged[0].header("Accept-Language"), "zh-CN,zh;q=0.9");

    // A changed signature byte (not the last character: its low bits carry no data).
    std::string forged = auth;
    // A signature from jwt_encode is 32 bytes in 43 characters, 258 bits of which the last 2 are
    // unused. The tenth character from the end lies well inside it.
    char& sig = forged[forged.size() - 10];
    // Picks a letter that differs from the present one; writing a fixed letter would now and then
    // leave the token valid.
    sig = sig == 'A' ? 'B' : 'A';
    // The value counts as a whole, from the header or from the auth_data parameter. "Bearer " in
    // front therefore makes it a different, unknown value.
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string query;
        int status;
    } cases[] = {
        {"raw Authorization", {{"Authorization", auth}}, "", 200},
        {"auth_data parameter", {}, "?auth_data=" + auth, 200},
        {"scheme word in front", {{"Authorization", "Bearer " + auth}}, "", 403},
        {"forged signature", {{"Authorization", forged}}, "", 403},
        {"subscribe token instead", {{"Authorization", user.token}}, "", 403},
        {"nothing", {}, "", 403},
    };
    for (const auto& c : cases) {
        const auto res = client().Get(("/api/v1/user/info" + c.query).c_str(), c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        if (c.status == 200) {
            EXPECT_EQ(body_of(res)["data"]["email"], kEmail) << c.what;
        } else {
            // Laravel's JSON: non-ASCII as \u escapes.
            EXPECT_EQ(res->body, R"({"message":"\u672a\u767b\u5f55\u6216\u767b\u9646\u5df2\u8fc7\u671f"})")
                << c.what;
            EXPECT_EQ(body_of(res)["message"], kRejected);
        }
    }
}

// Two kinds of refusal: bad input gives 422 with messages by field, while a login that is well
// formed but not granted gives 500 with a message alone. A wrong password and an unknown address
// get the same text.
TEST_F(PanelApiTest, LoginRefusalsInThePanelsForms) {
    // The password is right for this account, so the ban is the one reason left for refusing it.
    panel->add_account({.email = "banned@valdorin.test", .password = kPassword, .banned = 1});
    struct Case {
        Json body;
        int status;
        std::string field;  // 422: the field of "errors"
        std::string message;
    } cases[] = {
        {{{"email", "not-an-email"}, {"password", kPassword}}, 422, "email", "邮箱格式不正确"},
        {{{"password", kPassword}}, 422, "email", "邮箱不能为空"},
        {{{"email", kEmail}, {"password", "short"}}, 422, "password", "密码必须大于8位数"},
        {{{"email", kEmail}, {"password", "   "}}, 422, "password", "密码不能为空"},  // trimmed to null
        {{{"email", kEmail}, {"password", "wrong-password"}}, 500, "", "邮箱或密码错误"},
        {{{"email", "nobody@valdorin.test"}, {"password", kPassword}}, 500, "", "邮箱或密码错误"},
        {{{"email", "banned@valdorin.test"}, {"password", kPassword}}, 500, "", "该账户已被停止使用"},
    };
    for (const auto& c : cases) {
        const auto r = post("/passport/auth/login", c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.body.dump();
        const Json j = body_of(r);
        // With 422 the top message is a fixed sentence, and the useful text is the first entry
        // under the field's name.
        if (c.status == 422) {
            EXPECT_EQ(j["message"], "The given data was invalid.");
            EXPECT_EQ(j["errors"][c.field][0], c.message) << c.body.dump();
        } else {
            EXPECT_EQ(j["message"], c.message) << c.body.dump();
        }
    }
    // A form body is read like a JSON one.
    const auto form =
        client().Post("/api/v1/passport/auth/login", "email=user%40valdorin.test&password=password123",
                      "application/x-www-form-urlencoded");
    // The address was sent as user%40valdorin.test, so success also shows that form values are
    // decoded.
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
}

// Goes from ending one session to ending those of an account and then of the whole panel, checking
// at each step what still works.
TEST_F(PanelApiTest, RevokedSessionsAreRejectedInTheChosenForm) {
    // Two logins to one account give two sessions that are valid side by side.
    const std::string first = login();
    const std::string second = login();
    ASSERT_EQ(get("/user/info", first)->status, 200);

    EXPECT_TRUE(panel->revoke_auth_data(first));
    // The second call returns false because the session has already ended.
    EXPECT_FALSE(panel->revoke_auth_data(first));
    EXPECT_EQ(get("/user/info", first)->status, 403);   // what a real panel sends
    EXPECT_EQ(get("/user/info", second)->status, 200);  // only that session ended

    // Ends the account's remaining session. Several routes are tried, since the check has to hold
    // beyond /user/info.
    panel->revoke(kEmail);
    for (const char* route :
         {"/user/info", "/user/getSubscribe", "/user/order/fetch", "/user/invite/fetch"}) {
        const auto r = get(route, second);
        EXPECT_EQ(r->status, 403) << route;
        EXPECT_EQ(body_of(r)["message"], kRejected) << route;
    }
    panel->set_rejection_status(401);  // the switch to the other form
    // The session was revoked while the status was still 403: the status is chosen when the
    // request is answered, not when the session ends.
    EXPECT_EQ(get("/user/info", second)->status, 401);
    EXPECT_EQ(body_of(get("/user/info", second))["message"], kRejected);
    EXPECT_EQ(get("/user/info", "")->status, 401);  // a missing value alike
    panel->set_rejection_status(403);
    EXPECT_EQ(get("/user/info", "")->status, 403);

    // Signing in again gives a working session.
    EXPECT_EQ(get("/user/info", login())->status, 200);
    // A session issued without a request works too, until everything is revoked.
    const std::string issued = panel->issue_auth_data(kEmail);
    EXPECT_EQ(get("/user/info", issued)->status, 200);
    panel->revoke_all();
    EXPECT_EQ(get("/user/info", issued)->status, 403);
}

// Follows a mailed code through registration and then through a password reset.
TEST_F(PanelApiTest, RegistrationCodesAndPasswordReset) {
    // The configuration is read, changed and written back whole, because set_guest_config replaces
    // the document and a new one would lose the other settings.
    Json guest = s.guest_config();
    guest["is_email_verify"] = 1;
    s.set_guest_config(guest);
    const std::string email = "new@valdorin.test";
    const Json reg{{"email", email}, {"password", "another-pass"}};

    // With verification on, a registration without a code is refused before an account is made, so
    // the same address can be used again below.
    EXPECT_EQ(body_of(post("/passport/auth/register", reg))["message"], "邮箱验证码不能为空");
    ASSERT_EQ(post("/passport/comm/sendEmailVerify", {{"email", email}})->status, 200);
    const auto code = panel->email_code(email);
    ASSERT_TRUE(code);
    EXPECT_TRUE(std::regex_match(*code, std::regex("[0-9]{6}")));
    // The first code is still fresh, so asking again for the same address is refused.
    EXPECT_EQ(body_of(post("/passport/comm/sendEmailVerify", {{"email", email}}))["message"],
              "验证码已发送，请过一会儿再请求");

    Json wrong = reg;
    // Chosen so that it differs from the issued code even when that happens to be 111111.
    wrong["email_code"] = *code == "111111" ? "222222" : "111111";
    EXPECT_EQ(body_of(post("/passport/auth/register", wrong))["message"], "邮箱验证码有误");
    Json right = reg;
    right["email_code"] = *code;
    const auto r = post("/passport/auth/register", right);
    ASSERT_EQ(r->status, 200);
    const Json data = body_of(r)["data"];
    EXPECT_TRUE(data["is_admin"].is_null());  // a fresh registration never has it set
    const Json info = user_info(data["auth_data"]);
    EXPECT_EQ(info["email"], email);
    // A new account has no plan and a quota of 0, and is_available refuses such an account.
    EXPECT_EQ(info["transfer_enable"], 0);
    EXPECT_EQ(info["expired_at"], 0);
    EXPECT_TRUE(info["plan_id"].is_null());

    panel->add_account({.email = "taken@valdorin.test", .password = kPassword});
    // A code is sent even to an address that has an account. The refusal comes with the
    // registration, which needs a valid code to get that far.
    ASSERT_EQ(post("/passport/comm/sendEmailVerify", {{"email", "taken@valdorin.test"}})->status, 200);
    EXPECT_EQ(body_of(post("/passport/auth/register",
                           {{"email", "taken@valdorin.test"},
                            {"password", kPassword},
                            {"email_code", *panel->email_code("taken@valdorin.test")}}))["message"],
              "邮箱已在系统中存在");

    // Reset: the mailed code sets a new password; the old one stops working.
    ASSERT_EQ(post("/passport/comm/sendEmailVerify", {{"email", kEmail}})->status, 200);
    // Seven characters with a letter cannot equal a code of six digits, so this is wrong whatever
    // was mailed.
    EXPECT_EQ(body_of(post(
                  "/passport/auth/forget",
                  {{"email", kEmail}, {"password", "new-password"}, {"email_code", "000000x"}}))["message"],
              "邮箱验证码有误");
    const auto reset =
        post("/passport/auth/forget",
             {{"email", kEmail}, {"password", "new-password"}, {"email_code", *panel->email_code(kEmail)}});
    EXPECT_EQ(reset->body, R"({"data":true})");
    // login() tries the old password by default, and the empty result means it was refused.
    EXPECT_TRUE(login().empty());
    EXPECT_FALSE(login(kEmail, "new-password").empty());
}

// Creates codes up to the limit, registers with one of them and checks what that changes for the
// inviter.
TEST_F(PanelApiTest, InvitationCodesAndTheirRegistrations) {
    const std::string auth = login();
    // An account can hold five unused codes, so the sixth request after this loop is refused.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(get("/user/invite/save", auth)->body, R"({"data":true})");
    EXPECT_EQ(body_of(get("/user/invite/save", auth))["message"], "已达到创建数量上限");
    // The session is valid, so the 405 is about the method and nothing else.
    EXPECT_EQ(post("/user/invite/save", Json::object(), auth)->status, 405);  // it is a GET

    Json invite = body_of(get("/user/invite/fetch", auth))["data"];
    ASSERT_EQ(invite["codes"].size(), 5u);
    // The first number counts the registered users and becomes 1 further down.
    EXPECT_EQ(invite["stat"], Json::array({0, 0, 0, 10, 0}));
    const std::string code = invite["codes"][0]["code"];
    EXPECT_EQ(code.size(), 8u);
    EXPECT_EQ(invite["codes"][0]["user_id"], user.id);

    // Forced invitations refuse an unknown code; a used code leaves the list and counts.
    Json guest = s.guest_config();
    guest["is_invite_force"] = 1;
    s.set_guest_config(guest);
    // With invitations forced, a missing code and an unknown code have different messages, so both
    // are tried. Neither attempt creates the account, and the same address then registers with a
    // real code.
    EXPECT_EQ(body_of(post("/passport/auth/register",
                           {{"email", "a@valdorin.test"}, {"password", kPassword}}))["message"],
              "必须使用邀请码才可以注册");
    EXPECT_EQ(body_of(post("/passport/auth/register", {{"email", "a@valdorin.test"},
                                                       {"password", kPassword},
                                                       {"invite_code", "nope1234"}}))["message"],
              "邀请码无效");
    const auto reg = post("/passport/auth/register",
                          {{"email", "a@valdorin.test"}, {"password", kPassword}, {"invite_code", code}});
    ASSERT_EQ(reg->status, 200);
    invite = body_of(get("/user/invite/fetch", auth))["data"];
    // Five codes less the used one leaves four, which is below the limit again.
    EXPECT_EQ(invite["codes"].size(), 4u);
    EXPECT_EQ(invite["stat"][0], 1);
    // The new account is tied to the owner of the code it was registered with.
    EXPECT_EQ(panel->account("a@valdorin.test")->invite_user_id, user.id);
    // A free slot again.
    EXPECT_EQ(get("/user/invite/save", auth)->status, 200);
}

// One account goes through refused input, a paid order, a cancelled order and an order covered by
// balance. The steps build on each other: an open order blocks the next save, so each must be paid
// or cancelled first.
TEST_F(PanelApiTest, OrdersLiveThroughSaveCheckoutPaymentAndCancel) {
    const std::string auth = login();
    auto save = [&](Json body) { return post("/user/order/save", body, auth); };
    // A period that is not known at all is an input error with a message under its field.
    EXPECT_EQ(body_of(save({{"plan_id", 2}, {"period", "weekly"}}))["errors"]["period"][0],
              "套餐周期参数有误");
    EXPECT_EQ(body_of(save({{"period", "month_price"}}))["errors"]["plan_id"][0], "套餐ID不能为空");
    EXPECT_EQ(body_of(save({{"plan_id", 99}, {"period", "month_price"}}))["message"], "订阅计划不存在");
    // This period is a valid name, but plan 2 has no price for it, so the refusal is a plain
    // message and not a field error.
    EXPECT_EQ(body_of(save({{"plan_id", 2}, {"period", "two_year_price"}}))["message"],
              "该订阅周期无法进行购买，请选择其它周期");

    const auto saved = save({{"coupon_code", "WELCOME10"}, {"period", "month_price"}, {"plan_id", 2}});
    ASSERT_EQ(saved->status, 200);
    const std::string trade_no = body_of(saved)["data"];
    // Trade numbers are 25 digits and travel as strings, since such a number would not fit in 64
    // bits.
    EXPECT_TRUE(std::regex_match(trade_no, std::regex("[0-9]{25}")));
    // The order just saved has status 0, which counts as open, so a second one is refused even for
    // another plan.
    EXPECT_EQ(body_of(save({{"period", "month_price"}, {"plan_id", 1}}))["message"],
              "您有未付款或开通中的订单，请稍后再试或将其取消");

    Json detail = body_of(get("/user/order/detail?trade_no=" + trade_no, auth))["data"];
    EXPECT_EQ(detail["user_id"], user.id);
    EXPECT_EQ(detail["status"], 0);
    EXPECT_EQ(detail["type"], 3);  // a change from plan 1
    // Amounts are in hundredths. The price is 2000; WELCOME10 takes 10 percent, which is 200, and
    // leaves 1800.
    EXPECT_EQ(detail["discount_amount"], 200);
    EXPECT_EQ(detail["total_amount"], 1800);
    EXPECT_EQ(detail["plan"]["name"], "Pro");
    EXPECT_EQ(detail["try_out_plan_id"], 0);
    const Json listed = body_of(get("/user/order/fetch", auth))["data"];
    ASSERT_EQ(listed.size(), 1u);
    // The list leaves out the internal ids, while the detail answer above does include user_id.
    EXPECT_FALSE(listed[0].contains("id"));
    EXPECT_FALSE(listed[0].contains("user_id"));

    // Tried on an open order, so the payment method is the reason for the refusal. The order stays
    // open for the next checkout.
    EXPECT_EQ(body_of(post("/user/order/checkout", {{"method", 3}, {"trade_no", trade_no}}, auth))["message"],
              "支付方式不可用");
    const Json pay = body_of(post("/user/order/checkout", {{"method", 2}, {"trade_no", trade_no}}, auth));
    EXPECT_EQ(pay["type"], 1);
    const std::string link = pay["data"];
    // The link uses the port the test listener was given, so it can be opened from here.
    EXPECT_EQ(link, "http://127.0.0.1:" + std::to_string(port) + "/pay/" + trade_no);
    // 2.5 % of 18.00 plus the fixed 1.00.
    EXPECT_EQ(body_of(get("/user/order/detail?trade_no=" + trade_no, auth))["data"]["handling_amount"], 145);
    // An unpaid order can be checked out again with another method. The type tells the client what
    // data holds: 1 came with a link, 0 is for a QR code.
    EXPECT_EQ(body_of(post("/user/order/checkout", {{"method", 1}, {"trade_no", trade_no}}, auth))["type"],
              0);  // QR kind

    // The payment page completes the order and the account gets the plan.
    ASSERT_EQ(client().Get(("/pay/" + trade_no).c_str())->status, 200);
    // The requests to the payment page carry no session; the trade number in the path is enough to
    // find the order.
    ASSERT_EQ(client().Post(("/pay/" + trade_no).c_str())->status, 200);
    EXPECT_EQ(body_of(get("/user/order/check?trade_no=" + trade_no, auth))["data"], 3);
    const Json info = user_info(auth);
    EXPECT_EQ(info["plan_id"], 2);
    // Plan 2 grants 300 units of 1073741824 bytes. The account holds its quota in bytes.
    EXPECT_EQ(info["transfer_enable"], 300LL * 1073741824LL);
    // Once paid, the order can be neither cancelled nor checked out again, and the two refusals
    // have different messages.
    EXPECT_EQ(body_of(post("/user/order/cancel", {{"trade_no", trade_no}}, auth))["message"],
              "只可以取消待支付订单");
    EXPECT_EQ(body_of(post("/user/order/checkout", {{"method", 2}, {"trade_no", trade_no}}, auth))["message"],
              "订单不存在或已支付");

    // Cancel gives the spent balance back.
    panel->update_account(kEmail, [](Account& a) { a.balance = 700; });
    // The balance is spent when the order is saved, not at checkout: 700 moves into the order and
    // the account shows 0 until the cancel returns it.
    const std::string second = body_of(save({{"period", "month_price"}, {"plan_id", 1}}))["data"];
    EXPECT_EQ(body_of(get("/user/order/detail?trade_no=" + second, auth))["data"]["balance_amount"], 700);
    EXPECT_EQ(user_info(auth)["balance"], 0);
    EXPECT_EQ(post("/user/order/cancel", {{"trade_no", second}}, auth)->body, R"({"data":true})");
    EXPECT_EQ(user_info(auth)["balance"], 700);
    // Status 2 is cancelled. The paid order has status 3 and is left out by the filter.
    EXPECT_EQ(body_of(get("/user/order/fetch?status=2", auth))["data"].size(), 1u);
    EXPECT_EQ(body_of(post("/user/order/cancel", Json::object(), auth))["message"], "参数错误");

    // An order the balance pays whole needs no payment.
    panel->update_account(kEmail, [](Account& a) { a.balance = 100000; });
    const std::string free_order = body_of(save({{"period", "reset_price"}, {"plan_id", 2}}))["data"];
    // Type -1 tells the client that nothing is left to pay. The order is then complete without a
    // visit to the payment page.
    EXPECT_EQ(post("/user/order/checkout", {{"method", 2}, {"trade_no", free_order}}, auth)->body,
              R"({"type":-1,"data":true})");
    // Index 0 is the latest order, so the list is newest first. Type 4 marks the traffic reset.
    EXPECT_EQ(panel->orders(kEmail)[0]["status"], 3);
    EXPECT_EQ(panel->orders(kEmail)[0]["type"], 4);

    // A trade number is one query value: an encoded one arrives decoded, and stays raw in the log.
    const auto odd = get("/user/order/detail?trade_no=a%26b%3Dc%23d", auth);
    // The value decodes to a&b=c#d. Splitting the query after decoding would cut it at the '&', so
    // the order of the two steps matters.
    EXPECT_EQ(body_of(odd)["message"], "订单不存在或已支付");
    EXPECT_EQ(panel->requests("/user/order/detail").back().query, "trade_no=a%26b%3Dc%23d");
}

// The cases follow the order of the checks: empty code, unknown code, expired, wrong plan. MINUS5
// appears twice, refused for plan 2 and accepted for plan 1.
TEST_F(PanelApiTest, CouponChecksFollowThePanelsOrder) {
    const std::string auth = login();
    struct Case {
        std::string code;
        int plan_id;
        std::string message;  // empty: accepted
    } cases[] = {
        {"", 1, "优惠券不能为空"},
        {"NOPE", 1, "优惠券无效"},
        {"EXPIRED", 1, "优惠券已过期"},
        {"MINUS5", 2, "该订阅无法使用此优惠码"},
        {"MINUS5", 1, ""},
        {"WELCOME10", 2, ""},
    };
    for (const auto& c : cases) {
        const Json j = body_of(post("/user/coupon/check", {{"code", c.code}, {"plan_id", c.plan_id}}, auth));
        if (c.message.empty()) {
            EXPECT_EQ(j["data"]["code"], c.code);
            EXPECT_TRUE(j["data"]["type"].is_number_integer());
        } else {
            EXPECT_EQ(j["message"], c.message) << c.code;
        }
    }
    const Json minus =
        body_of(post("/user/coupon/check", {{"code", "MINUS5"}, {"plan_id", 1}}, auth))["data"];
    EXPECT_EQ(minus["type"], 1);
    // Type 1 is a fixed amount, in hundredths like the prices: 500 is the "5 off" of its name.
    EXPECT_EQ(minus["value"], 500);
    EXPECT_EQ(minus["name"], "5 off Basic");

    // A single-use coupon is spent by the order that uses it.
    ASSERT_EQ(
        post("/user/order/save", {{"coupon_code", "ONCE"}, {"period", "month_price"}, {"plan_id", 1}}, auth)
            ->status,
        200);
    // The order is saved but not paid, so the use is counted at saving.
    EXPECT_EQ(body_of(post("/user/coupon/check", {{"code", "ONCE"}, {"plan_id", 1}}, auth))["message"],
              "优惠券已无可用次数");
}

// The cases run in order on one account, and the fourth depends on the first: it redeems the same
// card again. Keep that order when adding cases.
TEST_F(PanelApiTest, GiftCardsChangeTheAccountOnce) {
    const std::string auth = login();
    // Read before the cards are redeemed, so the 30 days can be checked against the old expiry.
    const std::int64_t expiry = user_info(auth)["expired_at"];
    struct Case {
        std::string code;
        Json answer;  // data, or the refusal message
    } cases[] = {
        {"GIFT-BALANCE", {{"type", 1}, {"value", 1000}}},
        {"GIFT-30DAYS", {{"type", 2}, {"value", 30}}},
        {"GIFT-10GB", {{"type", 3}, {"value", 10}}},
        {"GIFT-BALANCE", "该礼品卡您已使用过"},
        {"UNKNOWN", "礼品卡无效"},
    };
    for (const auto& c : cases) {
        const Json j = body_of(post("/user/redeemgiftcard", {{"giftcard", c.code}}, auth));
        // A string stands for a refusal and is compared with message; an object is the data of an
        // accepted card.
        if (c.answer.is_string())
            EXPECT_EQ(j["message"], c.answer) << c.code;
        else
            EXPECT_EQ(j["data"], c.answer) << c.code;
    }
    const Json info = user_info(auth);
    EXPECT_EQ(info["balance"], 1000);
    // The days are added to the former expiry and not to the present time.
    EXPECT_EQ(info["expired_at"], expiry + 30 * 86400);
    // Plan 1 gives 100 units and the card adds 10, which makes 110.
    EXPECT_EQ(info["transfer_enable"], 110LL * 1073741824LL);
    // GIFT-10GB had one use; another account finds it spent.
    panel->add_account({.email = "b@valdorin.test", .password = kPassword});
    // A card used up by someone else has a different message from one this account has already
    // redeemed.
    EXPECT_EQ(body_of(post("/user/redeemgiftcard", {{"giftcard", "GIFT-10GB"}},
                           login("b@valdorin.test")))["message"],
              "礼品卡已被使用");
}

TEST(PanelApiOptions, GiftCardRouteCanBeLeftOutAsTheRealPanelDoes) {
    Standin s;
    auto panel = install_panel_api_area(s, PanelOptions{.gift_cards = false});
    const int port = s.add_http_listener("panel", 0);
    panel->add_account({.email = kEmail, .password = kPassword});
    httplib::Client c("127.0.0.1", port);
    // Sent with a valid session and a known card, so the 404 means that the route is missing and
    // not that the request was refused.
    const auto r = c.Post("/api/v1/user/redeemgiftcard", {{"Authorization", panel->issue_auth_data(kEmail)}},
                          R"({"giftcard":"GIFT-BALANCE"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
}

// A left-over stand-in on a fixed port must make the next one fail to start, not share the
// port and answer half of its requests.
TEST(StandinListeners, APortAlreadyServedIsRefused) {
    // Stays alive to the end of the test and so keeps the port while the second one tries to bind
    // it.
    Standin first;
    const int port = first.add_http_listener("panel", 0);
    ASSERT_GT(port, 0);
    Standin second;
    // Depends on start() replacing the library's socket options and binding before it starts its
    // thread.
    EXPECT_EQ(second.add_http_listener("panel", port), -1);
}

TEST_F(PanelApiTest, ListsInThePanelsShapes) {
    const std::string auth = login();
    const auto notices = body_of(get("/user/notice/fetch", auth));
    EXPECT_EQ(notices["total"], 2);  // the unpublished one is left out
    ASSERT_EQ(notices["data"].size(), 2u);
    // Newest first. Equal times are allowed, because notices can be created within the same
    // second.
    EXPECT_GE(notices["data"][0]["created_at"], notices["data"][1]["created_at"]);
    // Both notices fit on the first page, so the second is empty and not an error.
    EXPECT_EQ(body_of(get("/user/notice/fetch?current=2", auth))["data"].size(), 0u);

    const Json plans = body_of(get("/user/plan/fetch", auth))["data"];
    ASSERT_EQ(plans.size(), 3u);  // the hidden plan is not for sale
    EXPECT_EQ(plans[0]["name"], "Basic");
    EXPECT_TRUE(plans[0]["half_year_price"].is_null());
    // A hidden plan is missing from the list and cannot be fetched by its id either.
    EXPECT_EQ(body_of(get("/user/plan/fetch?id=4", auth))["message"], "订阅计划不存在");
    // Here the quota is the plan's plain number, whereas an account's transfer_enable is in bytes.
    EXPECT_EQ(body_of(get("/user/plan/fetch?id=2", auth))["data"]["transfer_enable"], 300);

    const Json methods = body_of(get("/user/order/getPaymentMethod", auth))["data"];
    ASSERT_EQ(methods.size(), 2u);
    // The percentage is text with two decimals, so a number 2.5 would fail this check.
    EXPECT_EQ(methods[1]["handling_fee_percent"], "2.50");
    EXPECT_FALSE(methods[1].contains("enable"));

    const std::int64_t now = std::time(nullptr);
    // No month has more than 31 days, so the record from 40 days ago lies in an earlier month and
    // has to be left out.
    panel->set_traffic_log(kEmail, Json::array({{{"u", 1}, {"d", 2}, {"record_at", now - 40 * 86400}},
                                                {{"u", 3}, {"d", 4}, {"record_at", now - 60}},
                                                {{"u", 5}, {"d", 6}, {"record_at", now}}}));
    const Json log = body_of(get("/user/stat/getTrafficLog", auth))["data"];
    ASSERT_EQ(log.size(), 2u);  // from the first of this month, newest first
    // The panel adds the account's id and a rate to what was set. Json keeps its members in order
    // and compares them in that order, so the order of the keys is checked too.
    EXPECT_EQ(log[0],
              Json({{"u", 5}, {"d", 6}, {"record_at", now}, {"user_id", user.id}, {"server_rate", "1.00"}}));
}

// The same link gives different documents depending on the client's name or an explicit flag, and
// the headers differ along with them.
TEST_F(PanelApiTest, SubscriptionLinkAnswersByUserAgentLikeThePanel) {
    const std::string auth = login();
    const Json sub = body_of(get("/user/getSubscribe", auth))["data"];
    const std::string url = sub["subscribe_url"];
    EXPECT_EQ(url, panel->subscription_url(kEmail, "panel"));
    EXPECT_EQ(url,
              "http://127.0.0.1:" + std::to_string(port) + "/api/v1/client/subscribe?token=" + user.token);
    EXPECT_EQ(sub["plan"]["name"], "Basic");
    EXPECT_TRUE(sub["reset_day"].is_number_integer());
    // The link is absolute, but client() already knows the host and port, so the path and query
    // are cut out.
    const std::string path = url.substr(url.find("/api/v1"));

    // The agent decides by the words in it, in upper or lower case. "mihomo" is not one of them,
    // so that agent gets the general form unless flag=meta asks for the other.
    struct Case {
        std::string agent, query;
        std::string kind;  // "meta", "clash", "general"
    } cases[] = {
        {"clash.meta", "", "meta"},
        {"ClashMetaForAndroid/2.8", "", "meta"},
        {"clash-verge/1.3", "", "clash"},
        {"Valdorin/2.5.1 mihomo", "", "general"},
        {"Valdorin/2.5.1 mihomo", "&flag=meta", "meta"},
    };
    for (const auto& c : cases) {
        const auto r = client().Get((path + c.query).c_str(), {{"User-Agent", c.agent}});
        ASSERT_TRUE(r) << c.agent;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=UTF-8");
        // The general form is plain Base64 text without the usage header, so the checks for the
        // YAML forms below are skipped.
        if (c.kind == "general") {
            EXPECT_FALSE(r->has_header("subscription-userinfo")) << c.agent;
            EXPECT_TRUE(std::regex_match(r->body, std::regex("[A-Za-z0-9+/]+=*")))
                << c.agent;  // Base64, no YAML
            EXPECT_EQ(r->body.find("proxies:"), std::string::npos);
            continue;
        }
        // The total is plan 1's quota in bytes, 100 * 1073741824. The expiry is the one the
        // account was created with.
        EXPECT_EQ(r->get_header_value("subscription-userinfo"),
                  "upload=0; download=0; total=107374182400; expire=" + std::to_string(*user.expired_at))
            << c.agent;
        EXPECT_EQ(r->get_header_value("profile-update-interval"), "24");
        EXPECT_EQ(r->body.find("proxy-groups:") != std::string::npos, true);
        EXPECT_EQ(r->body.find("🇯🇵 Japan 01") != std::string::npos, true);
        // The vless entries are in the meta form alone; a clash client gets the document without
        // them.
        EXPECT_EQ(r->body.find("type: vless") != std::string::npos, c.kind == "meta") << c.agent;
        EXPECT_EQ(r->has_header("profile-web-page-url"), c.kind == "clash") << c.agent;
    }

    // A missing token and a wrong one have different messages.
    EXPECT_EQ(client().Get("/api/v1/client/subscribe")->body, R"({"message":"token is null"})");
    EXPECT_EQ(client().Get("/api/v1/client/subscribe?token=0000")->status, 403);
    EXPECT_EQ(client().Get("/api/v1/client/subscribe?token=0000")->body, R"({"message":"token is error"})");
    // The token is still right after the ban. The answer is then an empty document with status
    // 200, not an error.
    panel->update_account(kEmail, [](Account& a) { a.banned = 1; });
    const auto banned = client().Get(path.c_str(), {{"User-Agent", "clash.meta"}});
    EXPECT_EQ(banned->status, 200);
    EXPECT_EQ(banned->body, "");
}

#ifdef TESTBED_MIHOMO_PATH
// A port the system just handed out and that nothing holds any more.
std::uint16_t free_port() {
    // Binding to port 0 makes the system choose a port, and getsockname reads which one. If a step
    // fails the result is 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    return ok ? ntohs(a.sin_port) : 0;
}

// Fetches the document as a meta client would, starts the real core with it and asks the core
// which proxies it has loaded.
TEST_F(PanelApiTest, SubscriptionDocumentLoadsInTheStandInCore) {
    const std::string url = panel->subscription_url(kEmail, "panel");
    const auto r = client().Get(url.substr(url.find("/api/v1")).c_str(), {{"User-Agent", "clash.meta"}});
    ASSERT_TRUE(r);
    std::string yaml = r->body;
    // The document's own ports may be taken on this machine: move them.
    const std::uint16_t mixed = free_port(), controller = free_port();
    // A pattern that is not found leaves the text as it is, so both must match the document's
    // lines exactly. Otherwise the core would listen on its old port and the polling below would
    // wait for nothing.
    yaml = std::regex_replace(yaml, std::regex("mixed-port: 7890"), "mixed-port: " + std::to_string(mixed));
    yaml = std::regex_replace(yaml, std::regex("external-controller: 127.0.0.1:9090"),
                              "external-controller: 127.0.0.1:" + std::to_string(controller));
    // mkdtemp writes the final name over the X's, so it needs this string's own buffer, and the
    // path is taken from it afterwards.
    std::string tmpl = (fs::temp_directory_path() / "panel-sub-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // core reads it.
    std::ofstream(dir / "sub.yaml") << yaml;

    // These strings must stay alive until the process is started, because argv points into them.
    const std::string exe = TESTBED_MIHOMO_PATH, d = dir.string(), f = (dir / "sub.yaml").string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>("-d"),
                            const_cast<char*>(d.c_str()),   const_cast<char*>("-f"),
                            const_cast<char*>(f.c_str()),   nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The output goes to files, which keeps it out of the test's own and cannot block the core as
    // a full pipe would.
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.log").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "err.log").c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so 0 means it started.
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);

    httplib::Client core("127.0.0.1", controller);
    Json proxies;
    int status = 0;
    // Tries up to 100 times with 100 ms between, about ten seconds, because the core needs time
    // before its controller answers.
    for (int i = 0; i < 100 && proxies.is_null(); ++i) {
        // With WNOHANG waitpid gives 0 while the core is running and its pid once it has ended, so
        // a refused document does not use up the whole wait.
        if (::waitpid(pid, &status, WNOHANG) == pid) break;  // it refused the document
        if (auto res = core.Get("/proxies"); res && res->status == 200)
            proxies = Json::parse(res->body, nullptr, false);
        else
            std::this_thread::sleep_for(100ms);
    }
    if (proxies.is_null()) {
        std::ifstream err(dir / "out.log");
        std::stringstream ss;
        // Adds what the core printed to the failure, since its files are removed below.
        ss << err.rdbuf();
        ADD_FAILURE() << "the core did not take the document: " << ss.str();
    } else {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        const Json& all = proxies["proxies"];
        EXPECT_EQ(all["Valdorin"]["type"], "Selector");
        EXPECT_EQ(all["Valdorin"]["all"].size(), 10u);
        // Compares with the panel's own node list, so a node the core dropped is named in the
        // failure.
        for (const auto& n : panel->nodes()) EXPECT_TRUE(all.contains(n.name)) << n.name;
        EXPECT_EQ(all["🇯🇵 Japan 01"]["type"], "Shadowsocks");
    }
    fs::remove_all(dir);
}
#endif

// Checks that a scripted answer stands in front of the real one, ends by count or by hand, and
// that requests are logged either way.
TEST_F(PanelApiTest, ScriptedRoutesDelaysAndTheRequestLog) {
    const std::string auth = login();
    Rule html{502, "<html>bad gateway</html>", "text/html"};
    // After one answer the rule is removed, and the next request reaches the panel again.
    html.times = 1;
    panel->script("/user/info", html);
    EXPECT_EQ(get("/user/info", auth)->body, "<html>bad gateway</html>");
    EXPECT_EQ(get("/user/info", auth)->status, 200);  // the scripted answer was for one request

    Rule with_header{200, R"({"data":[]})"};
    with_header.headers = {{"X-Scripted", "yes"}};
    panel->script("/user/notice/fetch", with_header);
    // This rule has no count, so it would stay in place until clear_script removes it.
    const auto scripted = get("/user/notice/fetch", auth);
    EXPECT_EQ(scripted->get_header_value("X-Scripted"), "yes");
    panel->clear_script("/user/notice/fetch");
    EXPECT_EQ(body_of(get("/user/notice/fetch", auth))["total"], 2);

    panel->set_delay("/user/plan/fetch", 300);
    // A steady clock is not moved by time adjustments. The check has a lower bound alone, so a
    // slow machine does not fail it.
    const auto started = std::chrono::steady_clock::now();
    const auto delayed = get("/user/plan/fetch", auth);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(body_of(delayed)["data"].size(), 3u);  // the real answer, late

    // One scripted and one real answer make 2: requests are recorded before an answer is looked
    // up.
    EXPECT_EQ(panel->count("/user/info"), 2u);
    EXPECT_EQ(panel->count("/user/notice/fetch"), 2u);
    const auto logged = panel->requests("/user/info");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_LT(logged[0].seq, logged[1].seq);
    EXPECT_EQ(logged[0].header("Authorization"), auth);
    EXPECT_EQ(logged[0].listener, "panel");
    // Empties the log but leaves the counters, which reset_counters clears separately.
    s.clear_requests();
    EXPECT_TRUE(panel->requests("/user/info").empty());
}

// Changes the panel through the admin paths and checks the effect through the ordinary ones, and
// the other way round.
TEST_F(PanelApiTest, AdminEndpointsDriveTheSameState) {
    httplib::Client admin = client();
    auto admin_post = [&](const char* path, const Json& body) {
        return body_of(admin.Post(path, body.dump(), "application/json"));
    };
    const Json created = admin_post(
        "/admin/panel/accounts",
        {{"email", "ops@valdorin.test"}, {"password", kPassword}, {"plan_id", 2}, {"expires_in_days", 10}});
    // No quota was sent, so it comes from plan 2: 300 units in bytes.
    EXPECT_EQ(created["transfer_enable"], 300LL * 1073741824LL);
    // Uses the public login, which shows that the account and its password work outside the admin
    // paths.
    const std::string auth = login("ops@valdorin.test");
    ASSERT_EQ(get("/user/info", auth)->status, 200);

    EXPECT_EQ(admin_post("/admin/panel/revoke", {{"email", "ops@valdorin.test"}})["ok"], true);
    EXPECT_EQ(get("/user/info", auth)->status, 403);
    admin_post("/admin/panel/rejection-status", {{"status", 401}});
    // The revoked session now gets the new status, as it does after set_rejection_status.
    EXPECT_EQ(get("/user/info", auth)->status, 401);
    // Gives a session without a login, and it works although the account's earlier one was
    // revoked.
    const std::string issued =
        admin_post("/admin/panel/session", {{"email", "ops@valdorin.test"}})["auth_data"];
    EXPECT_EQ(get("/user/info", issued)->status, 200);

    // The path is the full one with /api/v1, whereas panel->script takes the route without it.
    // With times 1, the second request below gets the real answer.
    admin_post("/admin/rule", {{"path", "/api/v1/user/getSubscribe"},
                               {"status", 500},
                               {"body", R"({"message":"boom"})"},
                               {"times", 1}});
    EXPECT_EQ(get("/user/getSubscribe", issued)->status, 500);
    EXPECT_EQ(get("/user/getSubscribe", issued)->status, 200);

    ASSERT_EQ(post("/passport/comm/sendEmailVerify", {{"email", "ops@valdorin.test"}})->status, 200);
    // The address is encoded in the query and must arrive decoded to find the same code.
    EXPECT_EQ(body_of(admin.Get("/admin/panel/email-code?email=ops%40valdorin.test"))["code"],
              *panel->email_code("ops@valdorin.test"));
    EXPECT_EQ(
        body_of(admin.Get("/admin/panel/subscribe-url?email=ops%40valdorin.test&listener=panel"))["url"],
        panel->subscription_url("ops@valdorin.test", "panel"));

    const Json logged = body_of(admin.Get("/admin/requests?path=/api/v1/user/getSubscribe"))["requests"];
    // The scripted 500 and the real answer are both in the log, oldest first.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0]["method"], "GET");
    bool has_auth = false;
    // A header is a pair of name and value here, not a member of an object, so that repeated names
    // can be kept.
    for (const auto& h : logged[0]["headers"])
        has_auth = has_auth || (h[0] == "Authorization" && h[1] == issued);
    EXPECT_TRUE(has_auth);
    // The admin endpoints' own requests are not logged.
    EXPECT_TRUE(s.requests("/admin/requests").empty());
}

}  // namespace
}  // namespace corvessa::testbed::panel
