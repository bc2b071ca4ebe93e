// A plan the panel sells (the shop's plan record).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/v2board/record.h"

namespace corvessa::models::v2board::plan {

// 22 fields, written in this order.
struct Plan {
    std::int64_t id = 0;  // required
    // An absent key leaves 0 here, so a missing group cannot be told from group 0.
    std::int64_t group_id = 0;
    std::int64_t transfer_enable = 0;
    std::string name;  // required
    bool show = false;
    std::optional<std::int64_t> sort;
    bool renew = false;
    std::optional<std::string> content;
    // Each price keeps "not set" apart from 0: an empty one is written as null, a free one as 0.
    std::optional<std::int64_t> month_price;
    std::optional<std::int64_t> quarter_price;
    std::optional<std::int64_t> half_year_price;
    std::optional<std::int64_t> year_price;
    std::optional<std::int64_t> two_year_price;
    std::optional<std::int64_t> three_year_price;
    std::optional<std::int64_t> onetime_price;
    std::optional<std::int64_t> reset_price;
    std::optional<std::int64_t> reset_traffic_method;
    std::optional<std::int64_t> device_limit;
    std::optional<std::int64_t> speed_limit;
    std::optional<std::int64_t> capacity_limit;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const Plan&) const = default;
};

// Must stay in the namespace of Plan, where nlohmann finds it by argument-dependent lookup.
void to_json(nlohmann::ordered_json& j, const Plan& p);

}  // namespace corvessa::models::v2board::plan

namespace corvessa::models::v2board::record {
// Has to be visible wherever Codec<Plan> is used, be it through read_value, a list of plans or the
// plan nested in an order.
template <>
struct Codec<plan::Plan> {
    static plan::Plan read(const Json& v);
};
}  // namespace corvessa::models::v2board::record
