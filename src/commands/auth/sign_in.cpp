/*
 * Runs the four account commands in two layers. The functions in passport send one request each
 * and turn the answer into a typed result or an error; the outer functions build the client, call
 * them, log the error chain and fold the failure into an error string. Login and registration
 * share read_credentials for the answer and store_and_fetch for what follows, while the other two
 * only need a boolean confirmation. Credentials are saved before the user is fetched, and one
 * client serves both panel calls.
 */
#include "commands/auth/sign_in.h"

#include <chrono>

#include "auth/credentials.h"
#include "utils/logger.h"

namespace corvessa::commands::auth {

using api::v2board::JsonReply;
using api::v2board::LoginResult;
using api::v2board::Method;
using api::v2board::V2BoardClient;
using api::v2board::Value;
using models::v2board::user::AuthCredentials;
using models::v2board::user::User;

namespace {

// Used for log lines only. With the replace handler, invalid UTF-8 in the panel's answer becomes
// U+FFFD; the default strict handler would throw from inside the logging call.
std::string compact(const Value& body) {
    return body.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// "data" of a 2xx object answer, else null.
const Value* data_of(const JsonReply& r) {
    if (r.status < 200 || r.status > 299 || !r.body.is_object()) return nullptr;
    auto it = r.body.find("data");
    // The pointer leads into r.body, so it is valid only while the reply lives. A "data" of JSON
    // null still gives a non-null pointer.
    return it == r.body.end() ? nullptr : &*it;
}

// What a credentials answer gives, or the text of its refusal (`refused` tells a panel refusal,
// which gets a warn line, from a missing field, which does not).
struct CredentialsAnswer {
    std::optional<LoginResult> pair;
    std::string failure;
    bool refused = false;
};
// Fills exactly one of pair and failure: no data at all is a refusal and takes the panel's text or
// the fallback, while data without a string token or auth_data is reported with the matching fixed
// text and leaves refused false.
CredentialsAnswer read_credentials(const JsonReply& r, std::string_view fallback,
                                   std::string_view missing_token, std::string_view missing_auth) {
    CredentialsAnswer out;
    const Value* data = data_of(r);
    if (!data) {
        out.failure = V2BoardClient::refusal_text(r, fallback);
        out.refused = true;
        return out;
    }
    auto token = data->is_object() ? data->find("token") : data->end();
    // Both fields must be strings. A 200 answer with "data": true ends here with the missing-token
    // text, not as a refusal.
    if (!data->is_object() || token == data->end() || !token->is_string()) {
        out.failure = std::string(missing_token);
        return out;
    }
    auto auth = data->find("auth_data");
    if (auth == data->end() || !auth->is_string()) {
        out.failure = std::string(missing_auth);
        return out;
    }
    out.pair = LoginResult{token->get<std::string>(), auth->get<std::string>()};
    return out;
}

// A confirmation answer: "data" must be the boolean true.
bool confirmed(const JsonReply& r) {
    const Value* data = data_of(r);
    // The type is tested before get<bool>, which would throw on another type; 1 or "true" does not
    // count as a confirmation.
    return data && data->is_boolean() && data->get<bool>();
}

// Only for the log line. Slashes are stripped on both sides of the joint, so a base ending in "/"
// and a path starting with "/" meet in exactly one.
std::string login_url(const V2BoardClient& client) {
    std::string base = client.base_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string path = client.build_path("/passport/auth/login");
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return base + "/" + path;
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Stores the new sign-in and fetches its user. The credentials stay stored when the fetch fails.
Outcome<User> store_and_fetch(const V2BoardClient& client, const LoginResult& pair, std::string_view context,
                              std::string_view success_line_email, bool is_login) {
    AuthCredentials creds{pair.token, pair.auth_data, now_seconds()};
    // A failed save returns before the panel is asked for the user, so a returned user implies
    // that its credentials were stored.
    if (Status st = ::corvessa::auth::credentials::CredentialManager::save(creds); !st)
        return wrap_error(st.error());
    auto user = client.get_full_user(pair.auth_data);
    if (!user) {
        log_app_error_chain(context, user.error());
        return wrap_error(user.error());
    }
    if (is_login) {
        CLOG_INFO("Login successful for: {}", success_line_email);
    } else {
        CLOG_INFO("Register successful for: {}", success_line_email);
    }
    return std::move(*user);
}

}  // namespace

namespace passport {

// Failures leave by three ways: a failed request returns its error unchanged, an answer lacking a
// field becomes a forbidden error without a warn line, and a refusal is logged and becomes 4004.
Result<LoginResult> login(const V2BoardClient& client, std::string_view email, std::string_view password) {
    CLOG_INFO("Login request to: {}", login_url(client));
    Value body = {{"email", email}, {"password", password}};
    auto r = client.request_json(Method::Post, "/passport/auth/login",
                                 V2BoardClient::request_headers(std::nullopt, api::v2board::kJsonContentType,
                                                                api::v2board::kLoginAcceptLanguage),
                                 body);
    if (!r) return std::move(r).error();
    CLOG_INFO("Login response status: {}", api::v2board::status_display(r->status, r->reason));
    auto answer = read_credentials(*r, "登录失败", "登录响应缺少 token", "登录响应缺少 auth_data");
    if (answer.pair) return std::move(*answer.pair);
    if (!answer.refused) return AppError::forbidden(std::move(answer.failure));
    CLOG_WARN("Login failed: {}", answer.failure);
    return api::v2board::refusal_4004(std::move(answer.failure));
}

Result<LoginResult> register_account(const V2BoardClient& client, std::string_view email,
                                     std::string_view password, std::string_view email_code,
                                     std::optional<std::string_view> invite_code) {
    Value body = {{"email", email}, {"email_code", email_code}, {"password", password}};
    // Without an invite code the key is left out of the body, not sent as null; an empty code is
    // still sent.
    if (invite_code) body["invite_code"] = *invite_code;
    auto r = client.request_json(
        Method::Post, "/passport/auth/register",
        V2BoardClient::request_headers(std::nullopt, api::v2board::kJsonContentType, std::nullopt), body);
    if (!r) return std::move(r).error();
    auto answer = read_credentials(*r, "注册失败", "注册响应缺少 token", "注册响应缺少 auth_data");
    if (answer.pair) return std::move(*answer.pair);
    if (!answer.refused) return AppError::forbidden(std::move(answer.failure));
    CLOG_WARN("[Register] Failed: status={}, error={}, body={}",
              api::v2board::status_display(r->status, r->reason), answer.failure, compact(r->body));
    return api::v2board::refusal_4004(std::move(answer.failure));
}

Status reset_password(const V2BoardClient& client, std::string_view email, std::string_view password,
                      std::string_view email_code) {
    Value body = {{"email", email}, {"email_code", email_code}, {"password", password}};
    auto r = client.request_json(
        Method::Post, "/passport/auth/forget",
        V2BoardClient::request_headers(std::nullopt, api::v2board::kJsonContentType, std::nullopt), body);
    if (!r) return std::move(r).error();
    // A 200 answer with "data": false falls through to the refusal, so the status alone does not
    // count as success.
    if (confirmed(*r)) return {};
    return api::v2board::refusal_4004(V2BoardClient::refusal_text(*r, "重置密码失败"));
}

Status send_email_verify(const V2BoardClient& client, std::string_view email) {
    // The double braces make this an object with one key. With a single pair of braces the JSON
    // library would build an array of two strings.
    Value body = {{"email", email}};
    auto r = client.request_json(
        Method::Post, "/passport/comm/sendEmailVerify",
        V2BoardClient::request_headers(std::nullopt, api::v2board::kJsonContentType, std::nullopt), body);
    if (!r) return std::move(r).error();
    if (confirmed(*r)) return {};
    std::string text = V2BoardClient::refusal_text(*r, "发送验证码失败");
    CLOG_WARN("[SendEmailVerify] Failed: status={}, error={}, body={}",
              api::v2board::status_display(r->status, r->reason), text, compact(r->body));
    return api::v2board::refusal_4004(std::move(text));
}

}  // namespace passport

Outcome<User> login(const std::string& email, const std::string& password) {
    CLOG_INFO("Login attempt for: {}", email);
    auto client = create_api_client();
    if (client.index() == 1) return std::get<1>(std::move(client));
    // c refers into the client variant, which must stay alive until store_and_fetch has returned.
    const V2BoardClient& c = std::get<0>(client);
    auto pair = passport::login(c, email, password);
    if (!pair) {
        log_app_error_chain("Login", pair.error());
        return wrap_error(pair.error());
    }
    return store_and_fetch(c, *pair, "Login:GetFullUser", email, true);
}

Outcome<User> register_user(const std::string& email, const std::string& password,
                            const std::string& email_code, const std::optional<std::string>& invite_code) {
    CLOG_INFO("Register attempt for: {}", email);
    auto client = create_api_client();
    if (client.index() == 1) return std::get<1>(std::move(client));
    const V2BoardClient& c = std::get<0>(client);
    // The view borrows the caller's string and is only used during the register_account call.
    std::optional<std::string_view> invite;
    if (invite_code) invite = *invite_code;
    auto pair = passport::register_account(c, email, password, email_code, invite);
    if (!pair) {
        log_app_error_chain("Register", pair.error());
        return wrap_error(pair.error());
    }
    return store_and_fetch(c, *pair, "Register:GetFullUser", email, false);
}

// Leaves the stored credentials as they are: the panel's answer is only a confirmation, so nullptr
// at index 0 is all that success carries.
Outcome<std::nullptr_t> reset_password(const std::string& email, const std::string& password,
                                       const std::string& email_code) {
    CLOG_INFO("Password reset attempt for: {}", email);
    auto client = create_api_client();
    if (client.index() == 1) return std::get<1>(std::move(client));
    if (Status st = passport::reset_password(std::get<0>(client), email, password, email_code); !st) {
        log_app_error_chain("ResetPassword", st.error());
        return wrap_error(st.error());
    }
    CLOG_INFO("Password reset successful for: {}", email);
    return nullptr;
}

Outcome<std::nullptr_t> send_email_verify(const std::string& email) {
    CLOG_INFO("Sending email verification to: {}", email);
    auto client = create_api_client();
    if (client.index() == 1) return std::get<1>(std::move(client));
    if (Status st = passport::send_email_verify(std::get<0>(client), email); !st) {
        // Logged here while the AppError is still at hand; the caller gets only the string.
        log_app_error_chain("SendEmailVerify", st.error());
        return wrap_error(st.error());
    }
    CLOG_INFO("Email verification sent to: {}", email);
    return nullptr;
}

}  // namespace corvessa::commands::auth
