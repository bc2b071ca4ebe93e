// Single panel calls of the shop: cancel and pay an order, check a coupon, redeem a gift card,
// and a new invitation code. Refusals are read from the HTTP status here (no status map, no
// "session_expired").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/v2board/client.h"
#include "commands/auth/api_client.h"

namespace corvessa::commands::auth {

struct CouponCheckResult {
    bool valid = false;
    std::optional<std::string> name;
    std::optional<std::int64_t> type;
    std::optional<std::int64_t> value;
    std::optional<std::string> error;
    bool operator==(const CouponCheckResult&) const = default;
};
void to_json(nlohmann::ordered_json& j, const CouponCheckResult& r);

struct GiftCardRedeemResult {
    bool success = false;
    std::optional<std::int64_t> type;
    std::optional<std::int64_t> value;
    std::optional<std::string> error;
    bool operator==(const GiftCardRedeemResult&) const = default;
};
void to_json(nlohmann::ordered_json& j, const GiftCardRedeemResult& r);

Outcome<std::nullptr_t> cancel_order(std::string_view trade_no);
Outcome<api::v2board::CheckoutResult> checkout_order(std::string_view trade_no, std::int32_t method);
Outcome<CouponCheckResult> check_coupon(std::int32_t plan_id, std::string_view code);
Outcome<GiftCardRedeemResult> redeem_gift_card(std::string_view code);
Outcome<std::nullptr_t> generate_invite_code();

}  // namespace corvessa::commands::auth
