// Creating an order and reading one back by its trade number. Both judge the panel's answer
// themselves: every failure is a 3003 error string wrapping its cause, a rejected token
// included (it ends no session here).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/auth/api_client.h"
#include "models/v2board/order.h"

namespace corvessa::commands::auth {

// The new order's trade number.
Outcome<std::string> save_order(std::int32_t plan_id, const std::string& period,
                                const std::optional<std::string>& coupon_code);
Outcome<models::v2board::order::OrderDetail> get_order_detail(const std::string& trade_no);

}  // namespace corvessa::commands::auth
