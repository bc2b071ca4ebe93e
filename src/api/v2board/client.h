// The panel (v2board) REST API client. One client per command; it holds no credentials: user
// calls take the stored `auth_data` and send it as the Authorization header.
//
//   auto client = commands::auth::create_api_client();            // commands/auth/api_client.h
//   auto user = client->get_full_user(creds.auth_data);          // Result<User>
//   auto reply = client->request_json(Method::Get, "/user/invite/fetch",
//                                     V2BoardClient::request_headers(auth, {}, {}), std::nullopt);
//   // reply->status, reply->body (nlohmann::json, any status)
//
// Six endpoints run the status map (check_status_error): 401 and 403 -> 4005 (the session has
// ended: a real panel answers a missing, revoked or expired token with 403), 500-599 -> 4003
// ("服务器错误: " + message). Everything else is judged by the endpoint.
//
// A refusal shows the user the panel's own words (refusal_text, refusal_4004 / refusal_4003);
// its code and detail text stay as they are for the page's logic and the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/panel_transport.h"
#include "api/v2board/records.h"
#include "models/v2board/notice.h"
#include "models/v2board/order.h"
#include "models/v2board/payment.h"
#include "models/v2board/plan.h"
#include "models/v2board/stat.h"
#include "models/v2board/user.h"
#include "utils/error.h"

namespace corvessa::api::v2board {

using Value = nlohmann::json;  // a reply body; objects keep their keys sorted
using transport::HeaderMap;
using Method = transport::PanelMethod;

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kLoginAcceptLanguage = "zh-CN,zh;q=0.9";

struct JsonReply {
    std::uint16_t status = 0;
    std::string reason;  // reason phrase, for log lines ("200 OK")
    Value body;
    // The first message of the first field of a validation answer ({"errors": {"password":
    // ["密码必须大于8位数"]}}), fields in the panel's order; none when the body has no such member.
    std::optional<std::string> field_error;
};

// Refusals whose text (the panel's words, or the endpoint's default text) is also the message
// the user reads: 4004 carrying the text, 4003 with the text as its cause.
AppError refusal_4004(std::string words);
AppError refusal_4003(std::string words);

// token and auth_data of a login or registration answer.
struct LoginResult {
    std::string token;
    std::string auth_data;
};

// How the front end pays an order: "redirect" or "qrcode" with the link or code text; both
// null when nothing is to be paid.
struct CheckoutResult {
    std::optional<std::string> payment_type;
    std::optional<std::string> data;
    bool operator==(const CheckoutResult&) const = default;
};
void to_json(nlohmann::ordered_json& j, const CheckoutResult& r);

// "+" -> "%2B", " " -> "%20", "&" -> "%26": every byte but A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string percent_encode_query_value(std::string_view value);

// The status with its reason phrase, "200 OK" / "502 Bad Gateway" (standard phrase when the
// reply had none).
std::string status_display(std::uint16_t status, std::string_view reason = {});

class V2BoardClient {
public:
    V2BoardClient(transport::Transport transport, std::string base_url, std::string api_path,
                  std::uint64_t timeout_secs);

    // Builds an HTTP client with the API user agent and the time-out (domain mask applied) and a
    // direct transport over `base_url`. Failure: the builder's AppError (4003).
    static Result<V2BoardClient> direct(std::string base_url, std::string api_path,
                                        std::uint64_t timeout_secs);

    const std::string& base_url() const { return base_url_; }  // exactly as configured
    const std::string& api_path() const { return api_path_; }
    std::uint64_t timeout_secs() const { return timeout_secs_; }
    const transport::Transport& transport() const { return transport_; }

    // API path without "/" at either end, "/", endpoint without leading "/" (trailing kept).
    static std::string build_path(std::string_view api_path, std::string_view endpoint);
    std::string build_path(std::string_view endpoint) const { return build_path(api_path_, endpoint); }

    // Authorization (left out when it holds a control byte other than tab), Content-Type and
    // Accept-Language, each only when given.
    static HeaderMap request_headers(std::optional<std::string_view> authorization,
                                     std::optional<std::string_view> content_type,
                                     std::optional<std::string_view> accept_language);

    // Sends the request (a body is written as compact JSON with its keys in byte order) and gives
    // the status and the body as JSON for any status. Failure: 4006 / 4003 from the transport,
    // 5001 "Invalid UTF-8 response: ..." or "Invalid JSON response: ...".
    Result<JsonReply> request_json(Method method, std::string_view endpoint, const HeaderMap& headers,
                                   const std::optional<Value>& body) const;

    // 401 and 403 -> 4005 ("[API] Token expired (<status>): <message>"), 500-599 -> 4003
    // "服务器错误: <message>" showing the panel's message; any other status: nothing (Status ok).
    static Status check_status_error(std::uint16_t status, const Value& body, std::string_view reason = {});

    // The body's "message" when the body is an object holding it as a string, else `fallback`.
    static std::string message_or(const Value& body, std::string_view fallback);
    // What the panel says when it refuses: the first field message of a validation answer, else
    // message_or(body, fallback). A validation answer's "message" is only Laravel's summary
    // ("The given data was invalid."), which tells the user nothing.
    static std::string refusal_text(const JsonReply& reply, std::string_view fallback);

    // --- endpoint operations ---
    // Sign-in (no Authorization). Refusals: 4004 with the message or the default text.
    Result<LoginResult> login(std::string_view email, std::string_view password) const;
    Result<LoginResult> register_account(std::string_view email, std::string_view password,
                                         std::string_view email_code,
                                         std::optional<std::string_view> invite_code) const;
    Status reset_password(std::string_view email, std::string_view password,
                          std::string_view email_code) const;
    Status send_email_verify(std::string_view email) const;

    // "/user/info" read strictly; "/user/getSubscribe" then "/user/info" merged into a User.
    Result<UserInfo> get_user_info(std::string_view auth_data) const;
    Result<models::v2board::user::User> get_full_user(std::string_view auth_data) const;

    // List rule: an unusable answer is an empty list; only request failures and the status map
    // are errors.
    Result<std::vector<models::v2board::notice::Notice>> get_notices(std::string_view auth_data) const;
    // As get_notices, with the "[TrafficLog API]" log lines.
    Result<std::vector<models::v2board::stat::TrafficLog>> get_traffic_log(std::string_view auth_data) const;

    // Status map, then: non-2xx or no "data" -> 4003 (message or default), unreadable "data" ->
    // 5001 with the list's parse prefix.
    Result<std::vector<models::v2board::payment::PaymentMethod>> get_payment_methods(
        std::string_view auth_data) const;
    Result<std::vector<models::v2board::plan::Plan>> fetch_plans(std::string_view auth_data) const;
    Result<std::vector<models::v2board::order::OrderDetail>> fetch_orders(std::string_view auth_data) const;

    // No status map: any refusal -> 4003 with the message or the default text.
    Result<models::v2board::order::OrderDetail> get_order_detail(std::string_view auth_data,
                                                                 std::string_view trade_no) const;
    Result<std::string> save_order(std::string_view auth_data, std::int32_t plan_id, std::string_view period,
                                   std::optional<std::string_view> coupon_code) const;
    // Reads the checkout answer (with its "[Checkout]" log lines). Refusal: 4003.
    Result<CheckoutResult> checkout(std::string_view auth_data, std::string_view trade_no,
                                    std::int32_t method) const;

private:
    transport::Transport transport_;
    std::string base_url_;
    std::string api_path_;
    std::uint64_t timeout_secs_;
};

}  // namespace corvessa::api::v2board
