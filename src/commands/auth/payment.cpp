/*
 * Sends the shop's single requests to the panel and turns the answers into command results. Most
 * go through signed_in_call, which yields either an error string or an Answer holding status and
 * body; the caller then decides what a refusal means. Cancelling an order and creating an
 * invitation code report a refusal as an error, while coupon and gift card checks report it inside
 * their result value. Calls that change what the cache holds drop the matching entry after
 * success.
 */
#include "commands/auth/payment.h"

#include "api/cache.h"
#include "models/v2board/lenient.h"

namespace corvessa::commands::auth {

using api::v2board::Method;
using api::v2board::V2BoardClient;
using api::v2board::Value;

namespace {

// The panel's reply with the two questions asked of it here: was the status in the 2xx range, and
// is there a data member.
struct Answer : api::v2board::JsonReply {
    bool success() const { return status >= 200 && status <= 299; }
    // Null for a status outside 200 to 299, a body that is not an object, or one without "data".
    // The member's presence counts, not its value. The pointer leads into body, so it is valid
    // only while this Answer lives and is unchanged.
    const Value* data() const {
        if (!success() || !body.is_object()) return nullptr;
        auto it = body.find("data");
        return it == body.end() ? nullptr : &*it;
    }
};

// Credentials, client and one request; every failure already the command's error string.
Outcome<Answer> signed_in_call(Method method, std::string_view endpoint, std::optional<Value> body) {
    auto creds = require_credentials();
    if (creds.index() == 1) return std::get<1>(std::move(creds));
    auto client = create_api_client();
    if (client.index() == 1) return std::get<1>(std::move(client));
    // The JSON content type is sent only along with a body; the invitation call has none.
    auto headers = V2BoardClient::request_headers(
        std::get<0>(creds).auth_data,
        body ? std::optional<std::string_view>(api::v2board::kJsonContentType) : std::nullopt, std::nullopt);
    // An error here means no reply could be had; a refusing status still comes back as an Answer
    // for the caller to judge.
    auto r = std::get<0>(client).request_json(method, endpoint, headers, body);
    if (!r) return wrap_error(r.error());
    Answer out;
    // Answer adds no fields to JsonReply, so assigning the base part fills it completely.
    static_cast<api::v2board::JsonReply&>(out) = std::move(*r);
    return out;
}

// A refusal reported as an error: 3003 around the 4003 carrying the panel's text, which is also
// what the user reads.
std::string refusal(const Answer& answer, std::string_view fallback) {
    return wrap_error(api::v2board::refusal_4003(V2BoardClient::refusal_text(answer, fallback)));
}

// None when obj is not an object, lacks the key, or holds something whole_i64 does not accept, so
// odd data costs a detail and not the whole result.
std::optional<std::int64_t> integer_member(const Value& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    return models::v2board::whole_i64(*it);
}

// An absent value becomes null, so the key stays in the output and readers find a fixed set of
// keys.
nlohmann::ordered_json opt_json(const auto& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// An accepted coupon may read {"valid":true,"name":"A","type":1,"value":500,"error":null}, with
// the keys in the order assigned here.
void to_json(nlohmann::ordered_json& j, const CouponCheckResult& r) {
    j = nlohmann::ordered_json::object();
    j["valid"] = r.valid;
    j["name"] = opt_json(r.name);
    j["type"] = opt_json(r.type);
    j["value"] = opt_json(r.value);
    j["error"] = opt_json(r.error);
}

// A refused card reads {"success":false,"type":null,"value":null,"error":"..."}.
void to_json(nlohmann::ordered_json& j, const GiftCardRedeemResult& r) {
    j = nlohmann::ordered_json::object();
    j["success"] = r.success;
    j["type"] = opt_json(r.type);
    j["value"] = opt_json(r.value);
    j["error"] = opt_json(r.error);
}

Outcome<std::nullptr_t> cancel_order(std::string_view trade_no) {
    auto a = signed_in_call(Method::Post, "/user/order/cancel", Value{{"trade_no", trade_no}});
    if (a.index() == 1) return std::get<1>(std::move(a));
    const Answer& answer = std::get<0>(a);
    // Only the status decides; the body of a 2xx answer is not looked at.
    if (answer.success()) return nullptr;
    return refusal(answer, "取消订单失败");
}

Outcome<api::v2board::CheckoutResult> checkout_order(std::string_view trade_no, std::int32_t method) {
    auto creds = require_credentials();
    if (creds.index() == 1) return std::get<1>(std::move(creds));
    auto client = create_api_client();
    if (client.index() == 1) return std::get<1>(std::move(client));
    // The client's own checkout reads the reply, so there is no Answer to judge and a failure
    // arrives as r.error().
    auto r = std::get<0>(client).checkout(std::get<0>(creds).auth_data, trade_no, method);
    if (!r) return wrap_error(r.error());
    return std::move(*r);
}

// The error alternative is kept for missing credentials, no client or a failed request. A refused
// coupon is an ordinary value with valid false and the text in error.
Outcome<CouponCheckResult> check_coupon(std::int32_t plan_id, std::string_view code) {
    auto a = signed_in_call(Method::Post, "/user/coupon/check", Value{{"code", code}, {"plan_id", plan_id}});
    if (a.index() == 1) return std::get<1>(std::move(a));
    const Answer& answer = std::get<0>(a);
    CouponCheckResult out;
    if (const Value* data = answer.data()) {
        out.valid = true;
        // Data may be something other than an object, such as true: the coupon is then valid with
        // name, type and value left empty.
        if (data->is_object()) {
            if (auto it = data->find("name"); it != data->end() && it->is_string())
                out.name = it->get<std::string>();
        }
        out.type = integer_member(*data, "type");
        out.value = integer_member(*data, "value");
        return out;
    }
    // Also reached by a 2xx answer without "data", so status 200 alone does not make a coupon
    // valid.
    out.error = V2BoardClient::refusal_text(answer, "优惠券无效");
    return out;
}

Outcome<GiftCardRedeemResult> redeem_gift_card(std::string_view code) {
    auto a = signed_in_call(Method::Post, "/user/redeemgiftcard", Value{{"giftcard", code}});
    if (a.index() == 1) return std::get<1>(std::move(a));
    const Answer& answer = std::get<0>(a);
    GiftCardRedeemResult out;
    // Success needs a 2xx status and a data member; type and value are extras that may stay empty.
    if (const Value* data = answer.data()) {
        out.success = true;
        out.type = integer_member(*data, "type");
        out.value = integer_member(*data, "value");
        // Balance, expiry or traffic may have changed: the next user read goes to the panel.
        api::cache::API_CACHE().invalidate(api::cache::CacheKey::user_info());
        return out;
    }
    // Nothing was redeemed as far as the answer tells, so the cached user record is kept.
    out.error = V2BoardClient::refusal_text(answer, "兑换失败");
    return out;
}

Outcome<std::nullptr_t> generate_invite_code() {
    auto a = signed_in_call(Method::Get, "/user/invite/save", std::nullopt);
    if (a.index() == 1) return std::get<1>(std::move(a));
    const Answer& answer = std::get<0>(a);
    if (!answer.success()) return refusal(answer, "生成邀请码失败");
    // The cached invitation info predates the new code, so it is dropped, but only once the panel
    // has accepted the request.
    api::cache::API_CACHE().invalidate(api::cache::CacheKey::invite_info());
    return nullptr;
}

}  // namespace corvessa::commands::auth
