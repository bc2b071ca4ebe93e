/*
 * Turns calls for sign-in, user data, lists and orders into JSON exchanges with the panel. An
 * endpoint method builds its headers with request_headers and hands them to request_json, which
 * sends through the transport and returns status, reason and parsed body, whatever the HTTP status
 * is. The method then judges the reply: data_of picks the payload of a 2xx answer, and
 * refusal_text finds the words to show when there is none. The user and list calls run
 * check_status_error before that, so an ended session is told apart from an ordinary refusal.
 */
#include "api/v2board/client.h"

#include <chrono>

#include <fmt/format.h>

#include "constants.h"
#include "models/v2board/lenient.h"
#include "utils/domain_mask.h"
#include "utils/http.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/utf8.h"

namespace corvessa::api::v2board {

namespace {

using models::v2board::user::User;
namespace rec = models::v2board::record;

bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

// The "data" member of a successful answer (data rule), or nullptr.
const Value* data_of(const JsonReply& r) {
    // The status counts as much as the body: a 422 that carries "data" still gives nullptr.
    if (!is_success(r.status) || !r.body.is_object()) return nullptr;
    auto it = r.body.find("data");
    // The pointer reaches into r.body, so the reply must outlive it. A member that is present but
    // null gives a pointer to a JSON null, not nullptr.
    return it == r.body.end() ? nullptr : &*it;
}

// errors.<first field>[0] of a validation answer, read from the text so that the fields keep
// the panel's order (the parsed body holds its keys sorted).
std::optional<std::string> first_field_error(const std::string& text) {
    // The text is parsed a second time here, and a failure simply means no field error, so the
    // caller falls back to the general message.
    try {
        auto doc = nlohmann::ordered_json::parse(text);
        auto errors = doc.find("errors");
        if (errors == doc.end() || !errors->is_object()) return std::nullopt;
        // A field without usable text is passed over: {"errors": {"email": [], "password": ["too
        // short"]}} gives "too short". A plain string in place of the array is accepted too.
        for (const auto& [field, messages] : errors->items()) {
            if (messages.is_array() && !messages.empty() && messages.front().is_string())
                return messages.front().get<std::string>();
            if (messages.is_string()) return messages.get<std::string>();
        }
    } catch (const nlohmann::ordered_json::exception&) {
    }
    return std::nullopt;
}

}  // namespace

AppError refusal_4004(std::string words) {
    // Copied before words is moved away, because the same sentence serves both as the error's own
    // text and as the message from the panel.
    std::string shown = words;
    return AppError::forbidden(std::move(words)).with_panel_message(std::move(shown));
}

// Same double use of the sentence as in refusal_4004, but the error is a failed request whose
// source text is the sentence.
AppError refusal_4003(std::string words) {
    std::string shown = words;
    return AppError::request_failed(utils::error::SourceError{std::move(words), {}})
        .with_panel_message(std::move(shown));
}

void to_json(nlohmann::ordered_json& j, const CheckoutResult& r) {
    j = nlohmann::ordered_json::object();
    // Both keys are written even when empty, as null, so a reader of the JSON can rely on finding
    // them.
    j["payment_type"] =
        r.payment_type ? nlohmann::ordered_json(*r.payment_type) : nlohmann::ordered_json(nullptr);
    j["data"] = r.data ? nlohmann::ordered_json(*r.data) : nlohmann::ordered_json(nullptr);
}

std::string percent_encode_query_value(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The worst case is three output bytes for each input byte, so the string does not grow again
    // in the loop.
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        // The test is on ASCII ranges and not on isalnum, so the result does not depend on the
        // locale and each byte of a UTF-8 character is escaped.
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High half first, then low half: "/" is 0x2F and becomes "%2F", a space is 0x20 and
            // becomes "%20".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string status_display(std::uint16_t status, std::string_view reason) {
    // The phrase sent by the panel wins; the lookup by status fills in only when the reply had
    // none. If that is empty as well, the bare number is returned.
    std::string_view phrase = reason.empty() ? utils::http::reason_phrase(status) : reason;
    if (phrase.empty()) return std::to_string(status);
    return fmt::format("{} {}", status, phrase);
}

V2BoardClient::V2BoardClient(transport::Transport transport, std::string base_url, std::string api_path,
                             std::uint64_t timeout_secs)
    : transport_(std::move(transport)),
      base_url_(std::move(base_url)),
      api_path_(std::move(api_path)),
      timeout_secs_(timeout_secs) {}

Result<V2BoardClient> V2BoardClient::direct(std::string base_url, std::string api_path,
                                            std::uint64_t timeout_secs) {
    auto http = utils::domain_mask::build_http_client(std::chrono::seconds(timeout_secs),
                                                      constants::api_user_agent());
    if (!http) return std::move(http).error();
    // base_url is copied into the transport here and moved only in the next statement; moving it
    // already at this point would leave the client with an emptied string.
    transport::Transport t(transport::DirectTransport(base_url, std::move(*http)));
    return V2BoardClient(std::move(t), std::move(base_url), std::move(api_path), timeout_secs);
}

std::string V2BoardClient::build_path(std::string_view api_path, std::string_view endpoint) {
    while (!api_path.empty() && api_path.front() == '/') api_path.remove_prefix(1);
    while (!api_path.empty() && api_path.back() == '/') api_path.remove_suffix(1);
    while (!endpoint.empty() && endpoint.front() == '/') endpoint.remove_prefix(1);
    // Leaves exactly one slash at the joint: "/api/v1/" and "/user/info" give "api/v1/user/info".
    // With an empty api_path the result starts with a slash, which DirectTransport strips again. A
    // query string in the endpoint passes through untouched.
    return fmt::format("{}/{}", api_path, endpoint);
}

HeaderMap V2BoardClient::request_headers(std::optional<std::string_view> authorization,
                                         std::optional<std::string_view> content_type,
                                         std::optional<std::string_view> accept_language) {
    HeaderMap h;
    if (authorization) {
        // A value with a control character other than tab, such as a trailing line break, cannot
        // go into a header. It is then left out without an error, so the request travels
        // unauthorised and the panel's answer decides. Bytes from 0x80 up are accepted.
        bool valid = true;
        for (unsigned char c : *authorization) {
            if (c == '\t') continue;
            if (c < 0x20 || c == 0x7F) {
                valid = false;
                break;
            }
        }
        if (valid) h.emplace_back("Authorization", std::string(*authorization));
    }
    if (content_type) h.emplace_back("Content-Type", std::string(*content_type));
    if (accept_language) h.emplace_back("Accept-Language", std::string(*accept_language));
    return h;
}

// Fails only for a transport error, invalid UTF-8 or invalid JSON. A 403 or 500 with a JSON body
// is a successful result here, so callers have to look at the status themselves.
Result<JsonReply> V2BoardClient::request_json(Method method, std::string_view endpoint,
                                              const HeaderMap& headers,
                                              const std::optional<Value>& body) const {
    transport::PanelRequest req;
    req.method = method;
    req.path = build_path(endpoint);
    req.headers = headers;
    // Object keys are held sorted, so the compact text has its members in byte order of keys.
    if (body) req.body = body->dump(-1, ' ', false, Value::error_handler_t::replace);

    auto sent = transport_.send(req);
    if (!sent) return std::move(sent).error();
    transport::PanelReply& reply = *sent;
    if (!utils::utf8::is_valid(reply.body))
        return AppError::config_error("Invalid UTF-8 response: stream did not contain valid UTF-8");
    JsonReply out;
    out.status = reply.status;
    // Only reason may be moved out at this point; reply.body is still needed for the parse and for
    // first_field_error.
    out.reason = std::move(reply.reason);
    try {
        out.body = Value::parse(reply.body);
    } catch (const Value::exception& e) {
        return AppError::config_error("Invalid JSON response: " + utils::json::parser_message(e.what()));
    }
    // Works from the raw text, since out.body has lost the order in which the panel listed the
    // fields.
    if (out.body.is_object() && out.body.contains("errors")) out.field_error = first_field_error(reply.body);
    return out;
}

// A "message" that is missing, null or not a string counts as absent, and so does a body that is
// not an object. An empty string is returned as it is.
std::string V2BoardClient::message_or(const Value& body, std::string_view fallback) {
    if (body.is_object()) {
        auto it = body.find("message");
        if (it != body.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

std::string V2BoardClient::refusal_text(const JsonReply& reply, std::string_view fallback) {
    // The field error is more precise than the general message: {"message": "Invalid data",
    // "errors": {"email": ["Already taken"]}} gives "Already taken".
    if (reply.field_error) return *reply.field_error;
    return message_or(reply.body, fallback);
}

Status V2BoardClient::check_status_error(std::uint16_t status, const Value& body, std::string_view reason) {
    // These endpoints are all signed-in ones: a real panel refuses a missing, revoked or expired
    // token with 403 "未登录或登陆已过期" (it never sends 401), so both mean the session has ended.
    if (status == 401 || status == 403) {
        CLOG_WARN("[API] Token expired ({}): {}", status, message_or(body, "请求失败"));
        return AppError::token_expired();
    }
    if (status >= 500 && status <= 599) {
        std::string message = message_or(body, "请求失败");
        CLOG_ERROR("[API] Server error ({}): {}", status_display(status, reason), message);
        // The source text is always filled, with the fallback words if the panel sent none, giving
        // "服务器错误: 请求失败". The panel message is attached below only when the body really holds one.
        AppError e = AppError::request_failed(utils::error::SourceError{"服务器错误: " + message, {}});
        // A business refusal ("该用户不存在") is the panel's sentence; without one the user reads
        // the fixed text of a failed request.
        if (body.is_object() && body.contains("message") && body["message"].is_string())
            e = std::move(e).with_panel_message(std::move(message));
        return e;
    }
    // Codes such as 404 or 422 pass as fine here. They are caught afterwards by data_of, which
    // gives nullptr outside 2xx, so the caller can still show the panel's own words.
    return {};
}

// --- sign-in ---

namespace {
// Two kinds of failure come out of this: a refusal, which carries the panel's words, and a 2xx
// answer lacking a string token or auth_data, which gets the fixed text for the missing member.
Result<LoginResult> read_login_answer(const JsonReply& r, std::string_view fallback,
                                      std::string_view missing_token, std::string_view missing_auth) {
    const Value* data = data_of(r);
    if (!data) return refusal_4004(V2BoardClient::refusal_text(r, fallback));
    LoginResult out;
    // The lookup is made only on an object. For any other type the iterator is a placeholder, and
    // the is_object test on the next line decides first.
    auto token = data->is_object() ? data->find("token") : data->end();
    if (!data->is_object() || token == data->end() || !token->is_string())
        return AppError::forbidden(std::string(missing_token));
    auto auth = data->find("auth_data");
    if (auth == data->end() || !auth->is_string()) return AppError::forbidden(std::string(missing_auth));
    out.token = token->get<std::string>();
    out.auth_data = auth->get<std::string>();
    return out;
}

// Flag rule: "data" must be the boolean true.
Status read_flag_answer(const JsonReply& r, std::string_view fallback) {
    const Value* data = data_of(r);
    // Strict on type: 1 or "true" is refused as well as false. The refusal uses the panel's
    // message even when the status was 200.
    if (data && data->is_boolean() && data->get<bool>()) return {};
    return refusal_4004(V2BoardClient::refusal_text(r, fallback));
}
}  // namespace

Result<LoginResult> V2BoardClient::login(std::string_view email, std::string_view password) const {
    // Sign-in sends no Authorization header, and unlike the other sign-in calls it adds
    // Accept-Language.
    Value body = {{"email", email}, {"password", password}};
    auto r = request_json(Method::Post, "/passport/auth/login",
                          request_headers(std::nullopt, kJsonContentType, kLoginAcceptLanguage), body);
    if (!r) return std::move(r).error();
    return read_login_answer(*r, "登录失败", "登录响应缺少 token", "登录响应缺少 auth_data");
}

Result<LoginResult> V2BoardClient::register_account(std::string_view email, std::string_view password,
                                                    std::string_view email_code,
                                                    std::optional<std::string_view> invite_code) const {
    Value body = {{"email", email}, {"password", password}, {"email_code", email_code}};
    // Without an invite code the key is absent from the body, not null or empty.
    if (invite_code) body["invite_code"] = *invite_code;
    auto r = request_json(Method::Post, "/passport/auth/register",
                          request_headers(std::nullopt, kJsonContentType, std::nullopt), body);
    if (!r) return std::move(r).error();
    return read_login_answer(*r, "注册失败", "注册响应缺少 token", "注册响应缺少 auth_data");
}

Status V2BoardClient::reset_password(std::string_view email, std::string_view password,
                                     std::string_view email_code) const {
    Value body = {{"email", email}, {"password", password}, {"email_code", email_code}};
    auto r = request_json(Method::Post, "/passport/auth/forget",
                          request_headers(std::nullopt, kJsonContentType, std::nullopt), body);
    // An error from request_json means that no readable answer arrived; what the panel itself
    // refused is judged by read_flag_answer.
    if (!r) return std::move(r).error();
    return read_flag_answer(*r, "重置密码失败");
}

Status V2BoardClient::send_email_verify(std::string_view email) const {
    Value body = {{"email", email}};
    auto r = request_json(Method::Post, "/passport/comm/sendEmailVerify",
                          request_headers(std::nullopt, kJsonContentType, std::nullopt), body);
    if (!r) return std::move(r).error();
    return read_flag_answer(*r, "发送验证码失败");
}

// --- the user ---

Result<UserInfo> V2BoardClient::get_user_info(std::string_view auth_data) const {
    auto r = request_json(Method::Get, "/user/info", request_headers(auth_data, std::nullopt, std::nullopt),
                          std::nullopt);
    if (!r) return std::move(r).error();
    // Has to come before data_of, which also gives nullptr on 401 and 403 and would turn an ended
    // session into an ordinary refusal.
    if (Status st = check_status_error(r->status, r->body, r->reason); !st) return std::move(st).error();
    const Value* data = data_of(*r);
    if (!data) return refusal_4004(refusal_text(*r, "获取用户信息失败"));
    auto info = rec::read_value<UserInfo>(*data);
    // The panel did answer with "data", but it does not fit UserInfo, so this is a config error
    // and not a refusal.
    if (!info) return AppError::config_error("解析用户信息失败: " + info.error().text());
    return std::move(*info);
}

// Joins two answers: subscription data from this request and account data from get_user_info. They
// are fetched one after the other and both must succeed; no half-filled user is returned.
Result<User> V2BoardClient::get_full_user(std::string_view auth_data) const {
    auto r = request_json(Method::Get, "/user/getSubscribe",
                          request_headers(auth_data, std::nullopt, std::nullopt), std::nullopt);
    if (!r) return std::move(r).error();
    if (Status st = check_status_error(r->status, r->body, r->reason); !st) return std::move(st).error();
    const Value* data = data_of(*r);
    if (!data) return refusal_4004(refusal_text(*r, "获取订阅信息失败"));
    // Taken before the second request, so a refusal of the first answer costs no further round
    // trip.
    SubscriptionInfo sub = subscription_info_from(*data);
    auto info = get_user_info(auth_data);
    if (!info) return std::move(info).error();
    return merge_user(sub, *info);
}

// --- lists ---

Result<std::vector<models::v2board::notice::Notice>> V2BoardClient::get_notices(
    std::string_view auth_data) const {
    using List = std::vector<models::v2board::notice::Notice>;
    auto r = request_json(Method::Get, "/user/notice/fetch",
                          request_headers(auth_data, std::nullopt, std::nullopt), std::nullopt);
    if (!r) return std::move(r).error();
    if (Status st = check_status_error(r->status, r->body, r->reason); !st) return std::move(st).error();
    const Value* data = data_of(*r);
    // Notices are optional to the caller: a refusal outside the status map or an unreadable list
    // gives an empty list. Transport errors, an ended session and 5xx answers are still reported
    // as errors.
    if (!data) return List{};
    auto list = rec::read_value<List>(*data);
    if (!list) return List{};
    return std::move(*list);
}

Result<std::vector<models::v2board::stat::TrafficLog>> V2BoardClient::get_traffic_log(
    std::string_view auth_data) const {
    using List = std::vector<models::v2board::stat::TrafficLog>;
    auto r = request_json(Method::Get, "/user/stat/getTrafficLog",
                          request_headers(auth_data, std::nullopt, std::nullopt), std::nullopt);
    if (!r) return std::move(r).error();
    CLOG_DEBUG("[TrafficLog API] Status: {}, Response: {}", status_display(r->status, r->reason),
               r->body.dump(-1, ' ', false, Value::error_handler_t::replace));
    if (Status st = check_status_error(r->status, r->body, r->reason); !st) return std::move(st).error();
    // data_of would reject this status too; the separate test lets the log tell a refused request
    // from a 2xx answer without "data".
    if (!is_success(r->status)) {
        CLOG_WARN("[TrafficLog API] Request failed with status: {}", status_display(r->status, r->reason));
        return List{};
    }
    const Value* data = data_of(*r);
    if (!data) {
        CLOG_WARN("[TrafficLog API] No 'data' field in response");
        return List{};
    }
    CLOG_DEBUG("[TrafficLog API] Data field: {}",
               data->dump(-1, ' ', false, Value::error_handler_t::replace));
    auto list = rec::read_value<List>(*data);
    // One unreadable reply costs the whole list, not the call: the caller sees success with no
    // entries, and the log holds the reason.
    if (!list) {
        CLOG_ERROR("[TrafficLog API] Parse error: {}. Raw data: {}", list.error().text(),
                   data->dump(-1, ' ', false, Value::error_handler_t::replace));
        return List{};
    }
    CLOG_INFO("[TrafficLog API] Parsed {} logs successfully", list->size());
    return std::move(*list);
}

namespace {
// Status map, then the data rule with a 4003 refusal and a 5001 reading failure.
template <class T>
Result<std::vector<T>> mapped_list(const V2BoardClient& client, std::string_view endpoint,
                                   std::string_view auth_data, std::string_view fallback,
                                   std::string_view prefix) {
    // A free function template, so it goes through the client's public calls. Unlike the notices
    // and the traffic log, a missing or unreadable list is an error here, and prefix names the
    // list in that error.
    auto r = client.request_json(Method::Get, endpoint,
                                 V2BoardClient::request_headers(auth_data, std::nullopt, std::nullopt),
                                 std::nullopt);
    if (!r) return std::move(r).error();
    if (Status st = V2BoardClient::check_status_error(r->status, r->body, r->reason); !st)
        return std::move(st).error();
    const Value* data = data_of(*r);
    if (!data) return refusal_4003(V2BoardClient::refusal_text(*r, fallback));
    auto list = rec::read_value<std::vector<T>>(*data);
    if (!list) return AppError::config_error(std::string(prefix) + list.error().text());
    return std::move(*list);
}
}  // namespace

Result<std::vector<models::v2board::payment::PaymentMethod>> V2BoardClient::get_payment_methods(
    std::string_view auth_data) const {
    return mapped_list<models::v2board::payment::PaymentMethod>(
        *this, "/user/order/getPaymentMethod", auth_data, "获取支付方式失败", "解析支付方式失败: ");
}

Result<std::vector<models::v2board::plan::Plan>> V2BoardClient::fetch_plans(
    std::string_view auth_data) const {
    return mapped_list<models::v2board::plan::Plan>(*this, "/user/plan/fetch", auth_data, "获取套餐列表失败",
                                                    "解析套餐列表失败: ");
}

Result<std::vector<models::v2board::order::OrderDetail>> V2BoardClient::fetch_orders(
    std::string_view auth_data) const {
    return mapped_list<models::v2board::order::OrderDetail>(*this, "/user/order/fetch", auth_data,
                                                            "获取订单列表失败", "解析订单列表失败: ");
}

// --- orders ---

Result<models::v2board::order::OrderDetail> V2BoardClient::get_order_detail(std::string_view auth_data,
                                                                            std::string_view trade_no) const {
    // The number becomes part of a query string, so characters such as "&" or "#" must be escaped
    // or they would end the value early: "A&1" is sent as "A%261".
    const std::string endpoint = "/user/order/detail?trade_no=" + percent_encode_query_value(trade_no);
    auto r = request_json(Method::Get, endpoint, request_headers(auth_data, std::nullopt, std::nullopt),
                          std::nullopt);
    if (!r) return std::move(r).error();
    // The status map is not applied here, so any status outside 2xx ends in refusal_4003 with the
    // panel's words.
    const Value* data = data_of(*r);
    if (!data) return refusal_4003(refusal_text(*r, "获取订单详情失败"));
    auto order = rec::read_value<models::v2board::order::OrderDetail>(*data);
    if (!order) return AppError::config_error("解析订单详情失败: " + order.error().text());
    return std::move(*order);
}

Result<std::string> V2BoardClient::save_order(std::string_view auth_data, std::int32_t plan_id,
                                              std::string_view period,
                                              std::optional<std::string_view> coupon_code) const {
    Value body = {{"plan_id", plan_id}, {"period", period}};
    // Like the invite code at registration, an absent coupon leaves no key behind.
    if (coupon_code) body["coupon_code"] = *coupon_code;
    auto r = request_json(Method::Post, "/user/order/save",
                          request_headers(auth_data, kJsonContentType, std::nullopt), body);
    if (!r) return std::move(r).error();
    const Value* data = data_of(*r);
    // On success "data" is a string, which is returned unchanged. A 2xx answer with another type
    // there is treated as a refusal.
    if (data && data->is_string()) return data->get<std::string>();
    return refusal_4003(refusal_text(*r, "创建订单失败"));
}

Result<CheckoutResult> V2BoardClient::checkout(std::string_view auth_data, std::string_view trade_no,
                                               std::int32_t method) const {
    Value body = {{"trade_no", trade_no}, {"method", method}};
    auto r = request_json(Method::Post, "/user/order/checkout",
                          request_headers(auth_data, kJsonContentType, std::nullopt), body);
    if (!r) return std::move(r).error();
    // Works on the whole body and not through data_of, because "type" stands beside "data" at the
    // top level.
    const Value& answer = r->body;
    CLOG_INFO("[Checkout] Response: {}", answer.dump(-1, ' ', false, Value::error_handler_t::replace));
    if (!is_success(r->status)) return refusal_4003(refusal_text(*r, "结算失败"));

    // Stays empty when "type" is missing or whole_i64 yields no number, and that counts as neither
    // 0 nor -1 below.
    std::optional<std::int64_t> type;
    if (answer.is_object()) {
        if (auto it = answer.find("type"); it != answer.end()) type = models::v2board::whole_i64(*it);
    }
    if (answer.is_object()) {
        if (auto it = answer.find("data"); it != answer.end()) {
            CLOG_INFO("[Checkout] data field: {}", it->dump(-1, ' ', false, Value::error_handler_t::replace));
            if (it->is_string()) {
                std::string link = it->get<std::string>();
                CLOG_INFO("[Checkout] Got direct URL: {}", link);
                CheckoutResult out;
                // Only type 0 means a QR code; any other value, or none, is a redirect. {"type":
                // 0, "data": "abc"} gives "qrcode" with "abc".
                out.payment_type = (type && *type == 0) ? "qrcode" : "redirect";
                out.data = std::move(link);
                return out;
            }
        }
    }
    // A string "data" has already returned above, so the log can state None for it here.
    CLOG_INFO("[Checkout] Top level: type={}, data={}", type ? std::to_string(*type) : std::string("None"),
              "None");
    // Reached only without a string in "data": type -1 is then a success with nothing to open, for
    // example {"type": -1, "data": true}. Any other type is refused, even though the status was
    // 2xx.
    if (type && *type == -1) return CheckoutResult{};
    return refusal_4003(refusal_text(*r, "结算失败"));
}

}  // namespace corvessa::api::v2board
