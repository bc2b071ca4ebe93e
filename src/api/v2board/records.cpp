/*
 * Turns the panel's JSON for the two user lookups into records and joins them into one User. It
 * reads in two ways. The codecs at the end run a table of fields through the strict readers, which
 * report a value of the wrong type with fail_type. subscription_info_from puts a default in place
 * of whatever it cannot read, so a bad member costs only itself. The subscription's plan crosses
 * the two: it is read strictly, but a refusal only leaves it out. merge_user then picks each User
 * field from one of the two records.
 */
#include "api/v2board/records.h"

#include <array>
#include <limits>

#include "models/v2board/lenient.h"

namespace corvessa::api::v2board {

namespace {

using models::v2board::whole_i64;
using Json = nlohmann::json;

// Strict readers of the user lookups: a JSON integer within range, nothing else.
std::int64_t strict_i64(const Json& v) {
    // There is no return after fail_type, so the reader relies on that call never coming back.
    if (auto n = whole_i64(v)) return *n;
    models::v2board::record::fail_type(v, "i64");
}
std::optional<std::int64_t> strict_opt_i64(const Json& v) {
    // Null means no value; a value of another wrong type still fails through strict_i64 instead of
    // becoming none.
    if (v.is_null()) return std::nullopt;
    return strict_i64(v);
}
std::int32_t strict_i32(const Json& v) {
    auto n = whole_i64(v);
    // The empty case is tested first because the range tests dereference n. 3000000000 passes
    // strict_i64 but fails here, being above 2147483647; without the check the cast below would
    // change the number.
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
        models::v2board::record::fail_type(v, "i32");
    return static_cast<std::int32_t>(*n);
}
std::optional<std::int32_t> strict_opt_i32(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return strict_i32(v);
}
bool strict_bool_or_int(const Json& v) {
    // Booleans are taken as they are; for integers 0 is false and any other number, such as 1 or
    // -1, is true.
    if (v.is_boolean()) return v.get<bool>();
    if (auto n = whole_i64(v)) return *n != 0;
    models::v2board::record::fail_type(v, "a boolean or an integer");
}

// Field-by-field reading of the subscription answer, where nothing can fail.
std::optional<std::int64_t> member_i64(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    // A missing key and a value whole_i64 does not accept both come out as none, so the caller
    // cannot tell them apart.
    return whole_i64(*it);
}
std::optional<std::string> member_string(const Json& obj, const char* key) {
    auto it = obj.find(key);
    // The type is tested before get, which would throw on a value that is not a string.
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

SubscriptionInfo subscription_info_from(const Json& data) {
    SubscriptionInfo s;
    // A body that is an array, a string or null gives the default record: empty texts, zero
    // counters and no optional values.
    if (!data.is_object()) return s;
    s.email = member_string(data, "email").value_or("");
    s.transfer_enable = member_i64(data, "transfer_enable").value_or(0);
    s.u = member_i64(data, "u").value_or(0);
    s.d = member_i64(data, "d").value_or(0);
    s.expired_at = member_i64(data, "expired_at");
    s.plan_id = member_i64(data, "plan_id");
    s.uuid = member_string(data, "uuid").value_or("");
    s.token = member_string(data, "token");
    s.subscribe_url = member_string(data, "subscribe_url");
    s.reset_day = member_i64(data, "reset_day");
    if (auto it = data.find("plan"); it != data.end()) {
        // The plan is taken whole or not at all. One bad field, such as a device_limit beyond 32
        // bits, loses the plan and its name, while the members read above stay.
        auto plan = models::v2board::record::read_value<Plan>(*it);
        if (plan) s.plan = std::move(*plan);
    }
    return s;
}

// Traffic, expiry, the token, the link and the reset day come from the subscription; plan_id, the
// balances, uuid and banned come from the user info. Several fields exist in both records, and the
// copy not chosen here is dropped without a comparison. plan_name is set only when the
// subscription carried a readable plan, so a User can have a plan_id and no name.
models::v2board::user::User merge_user(const SubscriptionInfo& sub, const UserInfo& info) {
    models::v2board::user::User u;
    u.email = sub.email;
    u.transfer_enable = sub.transfer_enable;
    u.upload_traffic = sub.u;
    u.download_traffic = sub.d;
    u.expired_at = sub.expired_at;
    u.plan_id = info.plan_id;
    u.balance = info.balance;
    u.commission_balance = info.commission_balance;
    u.uuid = info.uuid;
    u.banned = info.banned;
    u.subscribe_token = sub.token;
    u.subscribe_url = sub.subscribe_url;
    u.reset_day = sub.reset_day;
    if (sub.plan) u.plan_name = sub.plan->name;
    return u;
}

}  // namespace corvessa::api::v2board

namespace corvessa::models::v2board::record {

// One table row: the key, a second accepted key ("" for none), whether the field is required, and
// the action. The expression must use the names o, the record being filled, and v, the JSON value.
#define CV_FIELD(T, key, alias, req, expr)                 \
    Field<T> {                                             \
        key, alias, req, [](T& o, const Json& v) { expr; } \
    }

api::v2board::UserInfo Codec<api::v2board::UserInfo>::read(const Json& v) {
    using T = api::v2board::UserInfo;
    using namespace api::v2board;
    // Built once, on the first call. The count is written by hand and must grow with each added
    // row. The strict readers are visible here only through the using directive above, since they
    // sit in the unnamed namespace of api::v2board.
    static const std::array<Field<T>, 13> fields{{
        CV_FIELD(T, "email", "", true, o.email = read_string(v)),
        CV_FIELD(T, "transfer_enable", "", true, o.transfer_enable = strict_i64(v)),
        CV_FIELD(T, "upload_traffic", "u", false, o.upload_traffic = strict_i64(v)),
        CV_FIELD(T, "download_traffic", "d", false, o.download_traffic = strict_i64(v)),
        CV_FIELD(T, "expired_at", "", false, o.expired_at = strict_opt_i64(v)),
        CV_FIELD(T, "plan_id", "", false, o.plan_id = strict_opt_i64(v)),
        CV_FIELD(T, "balance", "", false, o.balance = strict_opt_i64(v)),
        CV_FIELD(T, "commission_balance", "", false, o.commission_balance = strict_opt_i64(v)),
        CV_FIELD(T, "uuid", "", false, o.uuid = read_string(v)),
        CV_FIELD(T, "banned", "", false, o.banned = strict_bool_or_int(v)),
        CV_FIELD(T, "token", "", false, o.token = read_opt_string(v)),
        CV_FIELD(T, "subscribe_url", "", false, o.subscribe_url = read_opt_string(v)),
        CV_FIELD(T, "reset_day", "", false, o.reset_day = strict_opt_i64(v)),
    }};
    return read_record(v, "UserInfo", fields);
}

api::v2board::Plan Codec<api::v2board::Plan>::read(const Json& v) {
    using T = api::v2board::Plan;
    using namespace api::v2board;
    // Only id, name and transfer_enable are required; a price or limit that is null becomes none
    // through the strict_opt readers.
    static const std::array<Field<T>, 14> fields{{
        CV_FIELD(T, "id", "", true, o.id = strict_i32(v)),
        CV_FIELD(T, "name", "", true, o.name = read_string(v)),
        CV_FIELD(T, "transfer_enable", "", true, o.transfer_enable = strict_i64(v)),
        CV_FIELD(T, "month_price", "", false, o.month_price = strict_opt_i64(v)),
        CV_FIELD(T, "quarter_price", "", false, o.quarter_price = strict_opt_i64(v)),
        CV_FIELD(T, "half_year_price", "", false, o.half_year_price = strict_opt_i64(v)),
        CV_FIELD(T, "year_price", "", false, o.year_price = strict_opt_i64(v)),
        CV_FIELD(T, "two_year_price", "", false, o.two_year_price = strict_opt_i64(v)),
        CV_FIELD(T, "three_year_price", "", false, o.three_year_price = strict_opt_i64(v)),
        CV_FIELD(T, "onetime_price", "", false, o.onetime_price = strict_opt_i64(v)),
        CV_FIELD(T, "reset_price", "", false, o.reset_price = strict_opt_i64(v)),
        CV_FIELD(T, "device_limit", "", false, o.device_limit = strict_opt_i32(v)),
        CV_FIELD(T, "speed_limit", "", false, o.speed_limit = strict_opt_i32(v)),
        CV_FIELD(T, "content", "", false, o.content = read_opt_string(v)),
    }};
    return read_record(v, "Plan", fields);
}

#undef CV_FIELD

}  // namespace corvessa::models::v2board::record
