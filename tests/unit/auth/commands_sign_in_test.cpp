// Sign-in, registration, e-mail codes and password reset against the stand-in panel: what goes
// over the wire, how each kind of answer is judged, and what is stored.
#include "commands_support.h"

namespace corvessa::auth_commands_test {
namespace {

using auth::credentials::CredentialManager;

// Fixture for the passport commands. account() and login_args() use the same address and password,
// so a login succeeds once account() has run; a test that skips account() has to script the
// panel's answers itself.
class SignInCommands : public AccountCommandsTest {
protected:
    // Registers the account with the panel and returns the panel's copy. Tests compare against the
    // uuid and token of that returned copy, because neither is set here.
    Account account() {
        Account a;
        a.email = kEmail;
        a.password = kPassword;
        a.plan_id = 1;
        return panel->add_account(a);
    }
    Json login_args() const { return Json{{"email", kEmail}, {"password", kPassword}}; }

    static bool has_prefix(const LogCapture& logs, const std::string& prefix) {
        // rfind with position 0 can match only at the start of the string, so this is a
        // starts-with test: a message holding the prefix further on does not count.
        for (const auto& m : logs.messages())
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }

    // The message the page shows ends with the carried text.
    static void expect_refusal(const Reply& r, const std::string& text, const std::string& what) {
        // Compares the tail of the message: with a 10 character message and a 4 character text,
        // comparison starts at 6. The size test has to come first, since the unsigned subtraction
        // would otherwise wrap and compare() would throw. An empty text matches any message, so
        // for such a case the code and category carry the check.
        Json e = error_of(r);
        EXPECT_EQ(e.value("code", ""), "E3003") << what;
        EXPECT_EQ(e.value("category", ""), "runtime") << what;
        const std::string message = e.value("message", "");
        EXPECT_TRUE(message.size() >= text.size() &&
                    message.compare(message.size() - text.size(), text.size(), text) == 0)
            << what << ": " << message;
    }
};

// Follows one good login through its three effects in order: the request on the wire, the stored
// credentials, and the user fetch that supplies the answer.
TEST_F(SignInCommands, LoginSendsExactlyTheTwoFieldsStoresTheSessionAndAnswersTheUser) {
    LogCapture logs;
    const Account a = account();
    Reply r = call("login", login_args());
    ASSERT_TRUE(r.ok) << r.value.dump();

    EXPECT_EQ(r.value["email"], kEmail);
    EXPECT_EQ(r.value["uuid"], a.uuid);
    EXPECT_EQ(r.value["subscribe_token"], a.token);
    // Pins the number of fields in the answered user, so a field added or dropped fails here even
    // though three are compared by value.
    EXPECT_EQ(r.value.size(), 14u);

    auto sent = panel->requests("/passport/auth/login");
    // Has to be an ASSERT: the lines below index sent[0], which would be invalid on an empty list.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // The body is compared as text, so key order, spacing and any extra field matter, not just the
    // two values.
    EXPECT_EQ(sent[0].body, R"({"email":"user@valdorin.test","password":"password123"})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(sent[0].header("Accept-Language"), "zh-CN,zh;q=0.9");
    EXPECT_EQ(sent[0].header("Authorization"), "");

    auto stored = CredentialManager::load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->token, a.token);
    // The loop over the log below also leans on this: an empty string is found at position 0 of
    // every message, so empty auth_data would make that loop fail as well.
    EXPECT_FALSE(stored->auth_data.empty());
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The clock is read after the save, so exact equality could fail across a second boundary;
    // five seconds of slack absorbs that while still catching milliseconds or a zero.
    EXPECT_NEAR(static_cast<double>(stored->saved_at), static_cast<double>(now), 5.0);
    // The user fetch after sign-in authorises with the new auth_data, not the token.
    auto lookups = panel->requests("/user/getSubscribe");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].header("Authorization"), stored->auth_data);
    EXPECT_TRUE(call("has_credentials").value.get<bool>());

    EXPECT_TRUE(logs.has("Login attempt for: user@valdorin.test"));
    EXPECT_TRUE(logs.has("Login request to: " + base_url() + "/api/v1/passport/auth/login"));
    EXPECT_TRUE(logs.has("Login response status: 200 OK"));
    EXPECT_TRUE(logs.has("Login successful for: user@valdorin.test"));
    // Searches whatever was logged during the login for the password and both session values, so a
    // new log line that prints one of them fails here without being listed.
    for (const auto& m : logs.messages()) {
        EXPECT_EQ(m.find(kPassword), std::string::npos) << m;
        EXPECT_EQ(m.find(stored->auth_data), std::string::npos) << m;
        EXPECT_EQ(m.find(stored->token), std::string::npos) << m;
    }
}

// Scripts one login answer per row and checks the message shown, the log lines and what stays
// stored. A refusal comes from the body as well as the status: four of the eight rows answer 200.
TEST_F(SignInCommands, LoginAnswerMatrix) {
    struct Case {
        const char* what;
        Rule answer;
        std::string text;  // carried text of the refusal
        bool warn_line;    // "Login failed: {}" written
    };
    // The rows fix the fallbacks. A message that is no string (5) gives way to the fixed text, but
    // an empty string is kept as it is. Once data is present, a bad token or auth_data yields its
    // own sentence and no "Login failed" line; data that is no object counts as lacking a token.
    const Case cases[] = {
        {"2xx with a message but no data", Rule{200, R"({"message":"x"})"}, "x", true},
        {"token without auth_data", Rule{200, R"({"data":{"token":"t"}})"}, "登录响应缺少 auth_data", false},
        {"data not an object", Rule{200, R"({"data":"t"})"}, "登录响应缺少 token", false},
        {"token not a string", Rule{200, R"({"data":{"token":5,"auth_data":"a"}})"}, "登录响应缺少 token",
         false},
        {"422 with a text message", Rule{422, R"({"message":"The given data was invalid.","errors":{}})"},
         "The given data was invalid.", true},
        {"400 with a number as message", Rule{400, R"({"message":5})"}, "登录失败", true},
        {"500 with an empty message", Rule{500, R"({"message":""})"}, "", true},
        {"401 is one more refusal", Rule{401, R"({"message":"未登录或登陆已过期"})"}, "未登录或登陆已过期",
         true},
    };
    // Earlier credentials survive every refusal.
    ASSERT_TRUE(CredentialManager::save({"old-token", "old-auth", 42}).ok());
    for (const auto& c : cases) {
        // A fresh capture per row keeps the count of 1 below from adding up over earlier rows.
        LogCapture logs;
        panel->script("/passport/auth/login", c.answer);
        Reply r = call("login", login_args());
        expect_refusal(r, c.text, c.what);
        EXPECT_EQ(logs.has("Login failed: " + c.text), c.warn_line) << c.what;
        // The trailing space ends the status number and leaves the reason phrase after it open.
        EXPECT_TRUE(has_prefix(logs, "Login response status: " + std::to_string(c.answer.status) + " "))
            << c.what;
        EXPECT_EQ(logs.count("[Login] error: Access forbidden"), 1) << c.what;
    }
    EXPECT_EQ(panel->count("/user/getSubscribe"), 0u);
    // The saved_at of 42 matters: a login that rewrote the record would stamp it with the current
    // time, so the old value shows the store was left untouched.
    EXPECT_EQ(CredentialManager::load(),
              (models::v2board::user::AuthCredentials{"old-token", "old-auth", 42}));
    // Holds for the 401 row too: a refused login is not the end of a session, so the page must not
    // be told that one expired.
    EXPECT_EQ(count_events("session_expired"), 0);
}

// The stand-in refuses as the real panel does (500 with its sentence, 422 with field errors); the
// page reads exactly that sentence as the message, while the code and the log keep the wrapping.
TEST_F(SignInCommands, ThePanelsOwnRefusalIsTheMessageOfEveryForm) {
    // Several rows below need this account to exist, among them the wrong password and the second
    // registration of the same address.
    account();
    Account banned;
    banned.email = "banned@valdorin.test";
    banned.password = kPassword;
    banned.banned = 1;
    panel->add_account(banned);
    // Serves two rows: it makes the later request for the same address come too soon, and it
    // creates the mailed code that the reset row has to miss.
    ASSERT_TRUE(call("send_email_verify", {{"email", "new@valdorin.test"}}).ok);
    // Picks a code sure to differ from the mailed one: "000000" normally, "111111" if the panel
    // happened to mail "000000".
    const std::string wrong_code = panel->email_code("new@valdorin.test") == "000000" ? "111111" : "000000";

    struct Case {
        const char* command;
        Json args;
        std::string shown;
    };
    // Two rows depend on the order of the panel's checks. A short password for an existing account
    // gets the length sentence, not the wrong-password one; a bad address with a short password
    // gets the address sentence.
    const Case cases[] = {
        {"login", {{"email", kEmail}, {"password", "wrong-password"}}, "邮箱或密码错误"},
        {"login", {{"email", "banned@valdorin.test"}, {"password", kPassword}}, "该账户已被停止使用"},
        {"login", {{"email", kEmail}, {"password", "short"}}, "密码必须大于8位数"},
        {"login", {{"email", "not-an-address"}, {"password", "short"}}, "邮箱格式不正确"},
        {"register",
         {{"email", kEmail}, {"password", kPassword}, {"emailCode", "000000"}},
         "邮箱已在系统中存在"},
        {"send_email_verify", {{"email", "new@valdorin.test"}}, "验证码已发送，请过一会儿再请求"},
        {"reset_password",
         {{"email", "new@valdorin.test"}, {"password", kPassword}, {"emailCode", wrong_code}},
         "邮箱验证码有误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        LogCapture logs;
        Json e = error_of(call(c.command, c.args));
        EXPECT_EQ(e["code"], "E3003");
        // Equality, stricter than the ending that expect_refusal accepts: a leftover prefix around
        // the panel's sentence fails here.
        EXPECT_EQ(e["message"], c.shown);
        EXPECT_EQ(e["details"], "Internal error");
        // The log keeps the refusal's own code and text.
        bool logged = false;
        // Looks anywhere in the line rather than at its start, so one check serves all four
        // commands whatever tag precedes the text.
        for (const auto& m : logs.messages())
            logged = logged || m.find("error: Access forbidden") != std::string::npos;
        EXPECT_TRUE(logged);
    }
    EXPECT_EQ(count_events("session_expired"), 0);
}

// Pins the order of steps: the request line is written before sending, while the status line is
// missing when the body is no JSON, even though a 500 did arrive. The failure is therefore
// reported as unreadable, not as a refusal.
TEST_F(SignInCommands, LoginWithAnHtmlErrorPageFailsAsUnreadableAfterTheRequestLine) {
    LogCapture logs;
    panel->script("/passport/auth/login", Rule{500, "<html>down</html>", "text/html"});
    Reply r = call("login", login_args());
    Json e = error_of(r);
    EXPECT_EQ(e["code"], "E3003");
    EXPECT_NE(e["message"].get<std::string>().find("Invalid JSON response"), std::string::npos) << e.dump();
    EXPECT_TRUE(logs.has("Login request to: " + base_url() + "/api/v1/passport/auth/login"));
    for (const auto& m : logs.messages())
        EXPECT_EQ(m.rfind("Login response status", 0), std::string::npos) << m;
}

TEST_F(SignInCommands, CredentialsStayWhenTheUserFetchFailsAfterAGoodLogin) {
    LogCapture logs;
    account();
    // Scripts the second request alone; the login itself is answered from the account added above
    // and succeeds.
    panel->script("/user/getSubscribe", Rule{500, R"({"message":"订阅计划不存在"})"});
    Reply r = call("login", login_args());
    Json e = error_of(r);
    EXPECT_EQ(e["code"], "E3003");
    EXPECT_NE(e["message"].get<std::string>().find("订阅计划不存在"), std::string::npos) << e.dump();
    EXPECT_TRUE(logs.has("[Login:GetFullUser] error: Request failed"));
    // The success line belongs after the user fetch, so a login that stored its credentials but
    // got no user must not write it.
    EXPECT_FALSE(logs.has("Login successful for: user@valdorin.test"));
    // The credentials are saved before the user is fetched and are not rolled back when that fetch
    // fails.
    EXPECT_TRUE(call("has_credentials").value.get<bool>());
    // The session is a real one: the stored auth_data works once the panel answers again.
    panel->clear_script("/user/getSubscribe");
    Reply session = call("check_session");
    ASSERT_TRUE(session.ok);
    EXPECT_EQ(session.value["email"], kEmail);
    // A refused token here ends nothing: no event, no cleared cache.
    EXPECT_EQ(count_events("session_expired"), 0);
}

TEST_F(SignInCommands, BeforeDiscoveryNothingIsSent) {
    // Drops the configured base address, so a command has no URL to build and must fail with
    // E_API_NOT_INIT.
    api::oss::reset_global_api_config_for_testing();
    for (const char* name : {"login", "send_email_verify"}) {
        Reply r = call(name, Json{{"email", kEmail}, {"password", kPassword}});
        Json e = error_of(r);
        EXPECT_EQ(e["code"], "E3003") << name;
        EXPECT_NE(e["message"].get<std::string>().find("E_API_NOT_INIT"), std::string::npos) << name;
    }
    // Counts without naming a route, so a request to an unexpected path would show up too.
    EXPECT_EQ(standin.requests().size(), 0u);
}

TEST_F(SignInCommands, ATrailingSlashOfTheBaseGivesOneSlashInTheLoggedUrl) {
    LogCapture logs;
    // The base ends in a slash and the path starts with one, so plain joining would give
    // "//api/v1/".
    api::oss::set_global_api_config(base_url() + "/", "/api/v1/");
    account();
    ASSERT_TRUE(call("login", login_args()).ok);
    EXPECT_TRUE(logs.has("Login request to: " + base_url() + "/api/v1/passport/auth/login"));
}

TEST_F(SignInCommands, RegisterBodiesFollowTheInvitationCode) {
    // The panel's answer carries a session that the stand-in does not know, so the user fetch
    // after it is refused: that is enough to see the bodies, and the credentials are kept.
    panel->script("/passport/auth/register",
                  Rule{200, R"({"data":{"token":"t1","auth_data":"a1","is_admin":null}})"});
    // A default Json is null as well, so the value alone cannot tell a missing argument from an
    // explicit null; present carries that difference.
    struct Case {
        Json invite;  // absent when discarded
        bool present;
        std::string body;
    };
    // Missing and null both leave invite_code out, an empty string is sent as an empty field, and
    // "AbC 1" travels with its case and space unchanged. The command takes emailCode while the
    // wire has email_code.
    const Case cases[] = {
        {Json(), false, R"({"email":"n@valdorin.test","email_code":"123456","password":"pw 12345"})"},
        {Json(nullptr), true, R"({"email":"n@valdorin.test","email_code":"123456","password":"pw 12345"})"},
        {Json(""), true,
         R"({"email":"n@valdorin.test","email_code":"123456","invite_code":"","password":"pw 12345"})"},
        {Json("AbC 1"), true,
         R"({"email":"n@valdorin.test","email_code":"123456","invite_code":"AbC 1","password":"pw 12345"})"},
    };
    for (const auto& c : cases) {
        Json args{{"email", "n@valdorin.test"}, {"password", "pw 12345"}, {"emailCode", "123456"}};
        if (c.present) args["inviteCode"] = c.invite;
        Reply r = call("register", args);
        EXPECT_FALSE(r.ok);
        auto sent = panel->requests("/passport/auth/register");
        ASSERT_FALSE(sent.empty());
        // Requests pile up over the rows, so the last one belongs to this row.
        EXPECT_EQ(sent.back().body, c.body);
        EXPECT_EQ(sent.back().header("Authorization"), "");
        // Unlike login, registration sends no Accept-Language.
        EXPECT_EQ(sent.back().header("Accept-Language"), "");
        // saved_at is taken from a second load of the same record, so this comparison really tests
        // token and auth_data.
        EXPECT_EQ(CredentialManager::load(),
                  (models::v2board::user::AuthCredentials{"t1", "a1", CredentialManager::load()->saved_at}));
    }
}

// Runs the whole path without scripts: the code is mailed, read back from the panel and used. The
// explicit null inviteCode has to behave like a missing one for the registration to pass.
TEST_F(SignInCommands, RegisterWithAMailedCodeSignsTheNewUserIn) {
    ASSERT_TRUE(call("send_email_verify", Json{{"email", "new@valdorin.test"}}).ok);
    auto code = panel->email_code("new@valdorin.test");
    ASSERT_TRUE(code);
    Reply r = call("register", Json{{"email", "new@valdorin.test"},
                                    {"password", "newpassword1"},
                                    {"emailCode", *code},
                                    {"inviteCode", nullptr}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["email"], "new@valdorin.test");
    EXPECT_TRUE(CredentialManager::load());
    // The account exists now; a second registration is refused with the panel's message.
    LogCapture logs;
    // The capture above starts after the first registration, so the failure line found below can
    // only come from this second one.
    Reply again = call(
        "register", Json{{"email", "new@valdorin.test"}, {"password", "newpassword1"}, {"emailCode", *code}});
    ASSERT_FALSE(again.ok);
    EXPECT_TRUE(has_prefix(logs, "[Register] Failed: status=500 "));
}

// Success needs data to be the JSON value true. A 200 with 1, "true" or false is a refusal, and
// its text is the panel's message if that is a string, otherwise the command's fixed sentence, as
// with the null message in the last row.
TEST_F(SignInCommands, ConfirmationAnswersNeedTheBooleanTrue) {
    struct Case {
        const char* command;
        Rule answer;
        std::optional<std::string> refusal;  // none: answered null
    };
    const Case cases[] = {
        {"reset_password", Rule{200, R"({"data":true})"}, std::nullopt},
        {"reset_password", Rule{200, R"({"data":1})"}, "重置密码失败"},
        {"reset_password", Rule{200, R"({"data":"true"})"}, "重置密码失败"},
        {"reset_password", Rule{500, R"({"message":"邮箱验证码有误"})"}, "邮箱验证码有误"},
        {"send_email_verify", Rule{200, R"({"data":true})"}, std::nullopt},
        {"send_email_verify", Rule{200, R"({"data":false,"message":"验证码已发送，请过一会儿再请求"})"},
         "验证码已发送，请过一会儿再请求"},
        {"send_email_verify", Rule{400, R"({"message":null})"}, "发送验证码失败"},
    };
    // One argument set serves both commands; the body checked at the end shows that
    // send_email_verify forwards the address alone.
    const Json args{{"email", kEmail}, {"password", "newpassword1"}, {"emailCode", "654321"}};
    for (const auto& c : cases) {
        LogCapture logs;
        // The script has to sit on the route the command calls, or the row's answer would not be
        // used.
        const std::string route = std::string(c.command) == "reset_password"
                                      ? "/passport/auth/forget"
                                      : "/passport/comm/sendEmailVerify";
        panel->script(route, c.answer);
        Reply r = call(c.command, args);
        if (!c.refusal) {
            ASSERT_TRUE(r.ok) << c.command << " " << c.answer.body;
            EXPECT_TRUE(r.value.is_null());
            continue;
        }
        expect_refusal(r, *c.refusal, std::string(c.command) + " " + c.answer.body);
        // Checks both directions: a refused send_email_verify writes this line, and a refused
        // reset_password must not.
        EXPECT_EQ(has_prefix(logs, "[SendEmailVerify] Failed: status="),
                  std::string(c.command) == "send_email_verify")
            << c.answer.body;
    }
    auto sent = panel->requests("/passport/auth/forget");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].body,
              R"({"email":"user@valdorin.test","email_code":"654321","password":"newpassword1"})");
    EXPECT_EQ(panel->requests("/passport/comm/sendEmailVerify")[0].body, R"({"email":"user@valdorin.test"})");
}

// Arguments are checked before any request goes out. A missing password and a numeric emailCode
// both fail, and argument_error is read after each call to see that the right argument is named.
TEST_F(SignInCommands, MissingOrIllTypedArgumentsSendNothing) {
    EXPECT_FALSE(call("login", Json{{"email", kEmail}}).ok);
    EXPECT_NE(argument_error.find("password"), std::string::npos);
    EXPECT_FALSE(call("register", Json{{"email", kEmail}, {"password", "x"}, {"emailCode", 5}}).ok);
    EXPECT_NE(argument_error.find("emailCode"), std::string::npos);
    EXPECT_EQ(standin.requests().size(), 0u);
}

}  // namespace
}  // namespace corvessa::auth_commands_test
