// One order of the signed-in user, optionally with the plan it buys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/v2board/plan.h"
#include "models/v2board/record.h"

namespace corvessa::models::v2board::order {

// 26 fields, written in this order.
struct OrderDetail {
    // Optional integers in this record separate "not given" from a real 0; those with a plain 0
    // default lose that difference.
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> invite_user_id;
    std::optional<std::int64_t> user_id;
    std::int64_t plan_id = 0;  // required
    std::optional<std::int64_t> coupon_id;
    std::optional<std::int64_t> payment_id;
    std::int64_t type = 0;  // required
    std::string period;     // required
    std::string trade_no;   // required
    std::optional<std::string> callback_no;
    std::int64_t total_amount = 0;  // required
    std::optional<std::int64_t> handling_amount;
    std::optional<std::int64_t> discount_amount;
    std::optional<std::int64_t> surplus_amount;
    std::optional<std::int64_t> refund_amount;
    std::optional<std::int64_t> balance_amount;
    // Can be none or an empty list, and the two compare as unequal.
    std::optional<std::vector<std::int64_t>> surplus_order_ids;
    std::int64_t status = 0;
    std::int64_t commission_status = 0;
    std::int64_t commission_balance = 0;
    std::optional<std::int64_t> actual_commission_balance;
    std::optional<std::int64_t> paid_at;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    // The plan is held by value, so copying an order copies its plan, and equality compares the
    // plan's content too. It is separate from plan_id, which stays set when no plan is present,
    // and nothing in this type forces the two to agree.
    std::optional<plan::Plan> plan;
    std::optional<std::int64_t> try_out_plan_id;

    bool operator==(const OrderDetail&) const = default;
};

// Found by argument-dependent lookup through OrderDetail's namespace, so it has to stay in this
// one.
void to_json(nlohmann::ordered_json& j, const OrderDetail& o);

}  // namespace corvessa::models::v2board::order

namespace corvessa::models::v2board::record {
template <>
struct Codec<order::OrderDetail> {
    static order::OrderDetail read(const Json& v);
};
}  // namespace corvessa::models::v2board::record
