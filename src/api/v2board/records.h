// The intermediate records of the two user lookups, read strictly, and the merge into the
// front end's User.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/v2board/record.h"
#include "models/v2board/user.h"

namespace corvessa::api::v2board {

// "data" of "/user/info". Strict: integers must be JSON integers; "u"/"d" are aliases of the
// traffic counters; "banned" a boolean or an integer.
struct UserInfo {
    std::string email;
    std::int64_t transfer_enable = 0;
    std::int64_t upload_traffic = 0;
    std::int64_t download_traffic = 0;
    std::optional<std::int64_t> expired_at;
    std::optional<std::int64_t> plan_id;
    std::optional<std::int64_t> balance;
    std::optional<std::int64_t> commission_balance;
    std::string uuid;
    bool banned = false;
    std::optional<std::string> token;
    std::optional<std::string> subscribe_url;
    std::optional<std::int64_t> reset_day;
};

// The plan inside the subscription answer (not the shop's plan); only its name is used.
struct Plan {
    std::int32_t id = 0;
    std::string name;
    std::int64_t transfer_enable = 0;
    std::optional<std::int64_t> month_price, quarter_price, half_year_price, year_price, two_year_price,
        three_year_price, onetime_price, reset_price;
    std::optional<std::int32_t> device_limit, speed_limit;
    std::optional<std::string> content;
};

// "data" of "/user/getSubscribe", built field by field; never fails.
struct SubscriptionInfo {
    std::string email;
    std::int64_t transfer_enable = 0;
    std::int64_t u = 0;
    std::int64_t d = 0;
    std::optional<std::int64_t> expired_at;
    std::optional<std::int64_t> plan_id;
    std::string uuid;
    std::optional<std::string> token;
    std::optional<std::string> subscribe_url;
    std::optional<std::int64_t> reset_day;
    std::optional<Plan> plan;
};

SubscriptionInfo subscription_info_from(const nlohmann::json& data);
models::v2board::user::User merge_user(const SubscriptionInfo& sub, const UserInfo& info);

}  // namespace corvessa::api::v2board

namespace corvessa::models::v2board::record {
template <>
struct Codec<api::v2board::UserInfo> {
    static api::v2board::UserInfo read(const Json& v);
};
template <>
struct Codec<api::v2board::Plan> {
    static api::v2board::Plan read(const Json& v);
};
}  // namespace corvessa::models::v2board::record
