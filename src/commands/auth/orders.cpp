/*
 * Order calls run through one helper that loads the credentials, builds a client, makes the call
 * and turns the result into a value or an error string. The first step that fails ends the chain,
 * so no order request goes out without both credentials and client. Nothing is cached here.
 */
#include "commands/auth/orders.h"

namespace corvessa::commands::auth {

using api::v2board::V2BoardClient;
using models::v2board::order::OrderDetail;

namespace {

// T has to be named by the caller, since it cannot be deduced from op.
template <class T, class Op>
Outcome<T> with_signed_in_client(Op&& op) {
    // Indices are explicit: for a text result both alternatives are texts.
    auto failed = [](std::string text) { return Outcome<T>(std::in_place_index<1>, std::move(text)); };
    auto creds = require_credentials();
    if (creds.index() == 1) return failed(std::get<1>(std::move(creds)));
    auto client = create_api_client();
    if (client.index() == 1) return failed(std::get<1>(std::move(client)));
    Result<T> r = op(std::get<0>(client), std::get<0>(creds).auth_data);
    if (!r) return failed(wrap_error(r.error()));
    return Outcome<T>(std::in_place_index<0>, std::move(r).value());
}

}  // namespace

Outcome<std::string> save_order(std::int32_t plan_id, const std::string& period,
                                const std::optional<std::string>& coupon_code) {
    return with_signed_in_client<std::string>([&](const V2BoardClient& c, const std::string& auth) {
        // This view points into coupon_code, which outlives the call; an empty code is still
        // passed on, unlike none.
        std::optional<std::string_view> coupon;
        if (coupon_code) coupon = *coupon_code;
        return c.save_order(auth, plan_id, period, coupon);
    });
}

Outcome<OrderDetail> get_order_detail(const std::string& trade_no) {
    return with_signed_in_client<OrderDetail>(
        [&](const V2BoardClient& c, const std::string& auth) { return c.get_order_detail(auth, trade_no); });
}

}  // namespace corvessa::commands::auth
