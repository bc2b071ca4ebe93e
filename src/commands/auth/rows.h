// Command rows of the account commands built on the panel client (user record and cache,
// notices, invitations, traffic log, payment methods, order payment, coupons, gift cards).
#pragma once

#include <vector>

#include "commands/command.h"

namespace corvessa::commands::auth::account {
// get_user_info, refresh_user_info, invalidate_cache, get_notices, get_invite_info,
// generate_invite_code, get_traffic_log, get_payment_methods, cancel_order, checkout_order,
// check_coupon, redeem_gift_card
std::vector<CommandRow> rows();
}  // namespace corvessa::commands::auth::account
