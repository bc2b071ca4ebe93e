// Field tables of the panel records: one generic reader (record.h) serves them all.
#include <array>
#include <cmath>

#include "models/v2board/invite.h"
#include "models/v2board/lenient.h"
#include "models/v2board/notice.h"
#include "models/v2board/order.h"
#include "models/v2board/payment.h"
#include "models/v2board/plan.h"
#include "models/v2board/stat.h"
#include "models/v2board/user.h"

namespace corvessa::models::v2board {

using OJson = nlohmann::ordered_json;

namespace {

// Keeps the key in the output when there is no value: an empty optional gives null, while a
// present 0 or empty string is written as itself.
template <class T>
OJson opt(const std::optional<T>& v) {
    return v ? OJson(*v) : OJson(nullptr);
}

// A float that is not finite is written as null.
OJson opt_float(const std::optional<double>& v) {
    // The test of v comes first because *v may be read only when a value is there. An absent rate
    // and an infinite one both end up as null, so they cannot be told apart after writing.
    return (v && std::isfinite(*v)) ? OJson(*v) : OJson(nullptr);
}

}  // namespace

// --- User ---
namespace user {
// Called by nlohmann through argument-dependent lookup when write_value builds OrderedJson(value),
// so it must stay in the namespace of User. An ordered_json keeps keys in insertion order, which
// makes the order of these assignments the order of the written text.
void to_json(OJson& j, const User& u) {
    // Drops whatever j held before: operator[] with a key throws on an array or a number, and the
    // keys of an earlier object would keep their old places.
    j = OJson::object();
    j["email"] = u.email;
    j["transfer_enable"] = u.transfer_enable;
    // Written under the long name only. The reader takes "u" as well, but refuses an object
    // holding both as a duplicate field, so adding "u" here would make the record unreadable.
    j["upload_traffic"] = u.upload_traffic;
    j["download_traffic"] = u.download_traffic;
    j["expired_at"] = opt(u.expired_at);
    j["plan_id"] = opt(u.plan_id);
    j["balance"] = opt(u.balance);
    j["commission_balance"] = opt(u.commission_balance);
    j["uuid"] = u.uuid;
    j["banned"] = u.banned;
    j["subscribe_token"] = opt(u.subscribe_token);
    j["subscribe_url"] = opt(u.subscribe_url);
    j["reset_day"] = opt(u.reset_day);
    j["plan_name"] = opt(u.plan_name);
}
}  // namespace user

// --- Notice ---
namespace notice {
void to_json(OJson& j, const Notice& n) {
    j = OJson::object();
    j["id"] = n.id;
    j["title"] = n.title;
    j["content"] = n.content;
    j["tags"] = opt(n.tags);
    j["img_url"] = opt(n.img_url);
    j["show"] = n.show;
    j["created_at"] = n.created_at;
    j["updated_at"] = n.updated_at;
}
}  // namespace notice

// --- invitations ---
namespace invite {
void to_json(OJson& j, const InviteCode& c) {
    j = OJson::object();
    j["id"] = opt(c.id);
    j["user_id"] = c.user_id;
    j["code"] = c.code;
    j["status"] = c.status;
    j["pv"] = opt(c.pv);
    j["created_at"] = c.created_at;
    j["updated_at"] = c.updated_at;
}
void to_json(OJson& j, const InviteStat& s) {
    j = OJson::object();
    j["registered_users"] = s.registered_users;
    j["valid_commission"] = s.valid_commission;
    j["pending_commission"] = s.pending_commission;
    j["commission_rate"] = s.commission_rate;
    j["available_commission"] = s.available_commission;
}
// Nests the other two writers: assigning codes and stat makes nlohmann look up the to_json of
// InviteCode for each element and that of InviteStat.
void to_json(OJson& j, const InviteData& d) {
    j = OJson::object();
    // No codes gives an empty array rather than null, which matters because the reader accepts
    // only an array for this key.
    j["codes"] = d.codes;
    j["stat"] = d.stat;
}
}  // namespace invite

// --- TrafficLog ---
namespace stat {
void to_json(OJson& j, const TrafficLog& t) {
    j = OJson::object();
    j["id"] = opt(t.id);
    j["user_id"] = t.user_id;
    j["u"] = t.u;
    j["d"] = t.d;
    j["node_id"] = opt(t.node_id);
    j["rate"] = opt_float(t.rate);
    j["server_rate"] = opt_float(t.server_rate);
    j["record_at"] = t.record_at;
    j["created_at"] = t.created_at;
    j["updated_at"] = t.updated_at;
}
}  // namespace stat

// --- PaymentMethod ---
namespace payment {
void to_json(OJson& j, const PaymentMethod& p) {
    j = OJson::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["payment"] = p.payment;
    j["icon"] = opt(p.icon);
    j["handling_fee_percent"] = opt_float(p.handling_fee_percent);
    j["handling_fee_fixed"] = opt(p.handling_fee_fixed);
    j["sort"] = opt(p.sort);
    // Written even if the input had no such key: the struct's default of true then becomes an
    // explicit true in the text.
    j["enable"] = p.enable;
}
}  // namespace payment

// --- Plan ---
namespace plan {
void to_json(OJson& j, const Plan& p) {
    j = OJson::object();
    j["id"] = p.id;
    j["group_id"] = p.group_id;
    j["transfer_enable"] = p.transfer_enable;
    j["name"] = p.name;
    j["show"] = p.show;
    j["sort"] = opt(p.sort);
    j["renew"] = p.renew;
    j["content"] = opt(p.content);
    // A price that is not set becomes null and a price of 0 stays 0: month_price 990 with no
    // quarter_price gives 990 followed by null.
    j["month_price"] = opt(p.month_price);
    j["quarter_price"] = opt(p.quarter_price);
    j["half_year_price"] = opt(p.half_year_price);
    j["year_price"] = opt(p.year_price);
    j["two_year_price"] = opt(p.two_year_price);
    j["three_year_price"] = opt(p.three_year_price);
    j["onetime_price"] = opt(p.onetime_price);
    j["reset_price"] = opt(p.reset_price);
    j["reset_traffic_method"] = opt(p.reset_traffic_method);
    j["device_limit"] = opt(p.device_limit);
    j["speed_limit"] = opt(p.speed_limit);
    j["capacity_limit"] = opt(p.capacity_limit);
    j["created_at"] = p.created_at;
    j["updated_at"] = p.updated_at;
}
}  // namespace plan

// --- OrderDetail ---
namespace order {
void to_json(OJson& j, const OrderDetail& o) {
    j = OJson::object();
    j["id"] = opt(o.id);
    j["invite_user_id"] = opt(o.invite_user_id);
    j["user_id"] = opt(o.user_id);
    j["plan_id"] = o.plan_id;
    j["coupon_id"] = opt(o.coupon_id);
    j["payment_id"] = opt(o.payment_id);
    j["type"] = o.type;
    j["period"] = o.period;
    j["trade_no"] = o.trade_no;
    j["callback_no"] = opt(o.callback_no);
    j["total_amount"] = o.total_amount;
    j["handling_amount"] = opt(o.handling_amount);
    j["discount_amount"] = opt(o.discount_amount);
    j["surplus_amount"] = opt(o.surplus_amount);
    j["refund_amount"] = opt(o.refund_amount);
    j["balance_amount"] = opt(o.balance_amount);
    j["surplus_order_ids"] = opt(o.surplus_order_ids);
    j["status"] = o.status;
    j["commission_status"] = o.commission_status;
    j["commission_balance"] = o.commission_balance;
    j["actual_commission_balance"] = opt(o.actual_commission_balance);
    j["paid_at"] = opt(o.paid_at);
    j["created_at"] = o.created_at;
    j["updated_at"] = o.updated_at;
    // Both arms are spelled as OJson so that the conditional has one type. The plan is
    // dereferenced only after the test, and a missing one becomes null, which the reader's own
    // null check turns back into no plan.
    j["plan"] = o.plan ? OJson(*o.plan) : OJson(nullptr);
    j["try_out_plan_id"] = opt(o.try_out_plan_id);
}
}  // namespace order

// --- readers ---
namespace record {

// Builds one table row. The lambda captures nothing, which lets it convert to the plain function
// pointer in Field; its v is the value of this one field and hides the v of the enclosing read,
// which is the whole record. The expr is pasted in as a statement and must hold no comma outside
// parentheses, since the preprocessor would take it as the start of a further macro argument.
#define CV_FIELD(T, key, alias, req, expr)                 \
    Field<T> {                                             \
        key, alias, req, [](T& o, const Json& v) { expr; } \
    }

// Only email is required. For an absent key the row's function is not called and the member keeps
// its default, so uuid stays empty, but an explicit null for uuid fails because read_string
// accepts strings only.
user::User Codec<user::User>::read(const Json& v) {
    using T = user::User;
    // Built once, on the first call, and shared by later ones. The size must equal the number of
    // rows: surplus slots would be zeroed, with a null read pointer that a long enough array input
    // would call. Row order matters too, since an array is read by position, its third element
    // going to upload_traffic.
    static const std::array<Field<T>, 14> fields{{
        CV_FIELD(T, "email", "", true, o.email = read_string(v)),
        CV_FIELD(T, "transfer_enable", "", false, o.transfer_enable = php_i64(v)),
        CV_FIELD(T, "upload_traffic", "u", false, o.upload_traffic = php_i64(v)),
        CV_FIELD(T, "download_traffic", "d", false, o.download_traffic = php_i64(v)),
        CV_FIELD(T, "expired_at", "", false, o.expired_at = php_opt_i64(v)),
        CV_FIELD(T, "plan_id", "", false, o.plan_id = php_opt_i64(v)),
        CV_FIELD(T, "balance", "", false, o.balance = php_opt_i64(v)),
        CV_FIELD(T, "commission_balance", "", false, o.commission_balance = php_opt_i64(v)),
        CV_FIELD(T, "uuid", "", false, o.uuid = read_string(v)),
        CV_FIELD(T, "banned", "", false, o.banned = php_bool(v)),
        CV_FIELD(T, "subscribe_token", "", false, o.subscribe_token = read_opt_string(v)),
        CV_FIELD(T, "subscribe_url", "", false, o.subscribe_url = read_opt_string(v)),
        CV_FIELD(T, "reset_day", "", false, o.reset_day = php_opt_i64(v)),
        CV_FIELD(T, "plan_name", "", false, o.plan_name = read_opt_string(v)),
    }};
    // The name appears in error texts only. A null input gives "invalid type: null, expected
    // struct User", and 15 array elements give "invalid length 15, expected fewer elements in
    // array".
    return read_record(v, "User", fields);
}

// The three required rows lead the table, so an array needs at least three elements: [1, "t"]
// reads two, then finds content required and fails with "invalid length 2, expected struct Notice
// with 8 elements".
notice::Notice Codec<notice::Notice>::read(const Json& v) {
    using T = notice::Notice;
    static const std::array<Field<T>, 8> fields{{
        CV_FIELD(T, "id", "", true, o.id = php_i64(v)),
        CV_FIELD(T, "title", "", true, o.title = read_string(v)),
        CV_FIELD(T, "content", "", true, o.content = read_string(v)),
        CV_FIELD(T, "tags", "", false, o.tags = php_opt_vec_string(v)),
        CV_FIELD(T, "img_url", "", false, o.img_url = read_opt_string(v)),
        CV_FIELD(T, "show", "", false, o.show = php_bool(v)),
        CV_FIELD(T, "created_at", "", false, o.created_at = php_i64(v)),
        CV_FIELD(T, "updated_at", "", false, o.updated_at = php_i64(v)),
    }};
    return read_record(v, "Notice", fields);
}

// The optional id comes first, while user_id and code at positions 1 and 2 are required. An array
// therefore has to hold at least three elements, with something in the slot of id.
invite::InviteCode Codec<invite::InviteCode>::read(const Json& v) {
    using T = invite::InviteCode;
    static const std::array<Field<T>, 7> fields{{
        CV_FIELD(T, "id", "", false, o.id = php_opt_i64(v)),
        CV_FIELD(T, "user_id", "", true, o.user_id = php_i64(v)),
        CV_FIELD(T, "code", "", true, o.code = read_string(v)),
        CV_FIELD(T, "status", "", false, o.status = php_i64(v)),
        CV_FIELD(T, "pv", "", false, o.pv = php_opt_i64(v)),
        CV_FIELD(T, "created_at", "", false, o.created_at = php_i64(v)),
        CV_FIELD(T, "updated_at", "", false, o.updated_at = php_i64(v)),
    }};
    return read_record(v, "InviteCode", fields);
}

// Nothing is required here, so {} and [] both give a default record. A null does not: read_record
// takes only an object or an array.
invite::InviteStat Codec<invite::InviteStat>::read(const Json& v) {
    using T = invite::InviteStat;
    static const std::array<Field<T>, 5> fields{{
        CV_FIELD(T, "registered_users", "", false, o.registered_users = php_i64(v)),
        CV_FIELD(T, "valid_commission", "", false, o.valid_commission = php_i64(v)),
        CV_FIELD(T, "pending_commission", "", false, o.pending_commission = php_i64(v)),
        CV_FIELD(T, "commission_rate", "", false, o.commission_rate = php_i64(v)),
        CV_FIELD(T, "available_commission", "", false, o.available_commission = php_i64(v)),
    }};
    return read_record(v, "InviteStat", fields);
}

// Both members go through other codecs, whose ReadError passes straight up, so one bad code fails
// the whole record. The message names the inner field without a path: a code lacking its user_id
// reports that field as missing, but not which code it was.
invite::InviteData Codec<invite::InviteData>::read(const Json& v) {
    using T = invite::InviteData;
    static const std::array<Field<T>, 2> fields{{
        CV_FIELD(T, "codes", "", true, o.codes = Codec<std::vector<invite::InviteCode>>::read(v)),
        CV_FIELD(T, "stat", "", true, o.stat = Codec<invite::InviteStat>::read(v)),
    }};
    return read_record(v, "InviteData", fields);
}

// Accepts "log_at" in place of "record_at" in an object. If both are present, check_duplicates
// throws and names "record_at", even when the two values agree.
stat::TrafficLog Codec<stat::TrafficLog>::read(const Json& v) {
    using T = stat::TrafficLog;
    static const std::array<Field<T>, 10> fields{{
        CV_FIELD(T, "id", "", false, o.id = php_opt_i64(v)),
        CV_FIELD(T, "user_id", "", false, o.user_id = php_i64(v)),
        CV_FIELD(T, "u", "", false, o.u = php_i64(v)),
        CV_FIELD(T, "d", "", false, o.d = php_i64(v)),
        CV_FIELD(T, "node_id", "", false, o.node_id = php_opt_i64(v)),
        CV_FIELD(T, "rate", "", false, o.rate = php_f64(v)),
        CV_FIELD(T, "server_rate", "", false, o.server_rate = php_f64(v)),
        CV_FIELD(T, "record_at", "log_at", false, o.record_at = php_i64(v)),
        CV_FIELD(T, "created_at", "", false, o.created_at = php_i64(v)),
        CV_FIELD(T, "updated_at", "", false, o.updated_at = php_i64(v)),
    }};
    return read_record(v, "TrafficLog", fields);
}

// The default of enable is true, and it survives because read_record skips the row when the key is
// absent; php_bool decides once the key is there.
payment::PaymentMethod Codec<payment::PaymentMethod>::read(const Json& v) {
    using T = payment::PaymentMethod;
    static const std::array<Field<T>, 8> fields{{
        CV_FIELD(T, "id", "", true, o.id = php_i64(v)),
        CV_FIELD(T, "name", "", true, o.name = read_string(v)),
        CV_FIELD(T, "payment", "", true, o.payment = read_string(v)),
        CV_FIELD(T, "icon", "", false, o.icon = read_opt_string(v)),
        CV_FIELD(T, "handling_fee_percent", "", false, o.handling_fee_percent = php_f64(v)),
        CV_FIELD(T, "handling_fee_fixed", "", false, o.handling_fee_fixed = php_opt_i64(v)),
        CV_FIELD(T, "sort", "", false, o.sort = php_opt_i64(v)),
        CV_FIELD(T, "enable", "", false, o.enable = php_bool(v)),
    }};
    return read_record(v, "PaymentMethod", fields);
}

// Positions 0 and 3, id and name, are required, so group_id and transfer_enable cannot be left off
// an array: [1, 2, 3] fails at index 3 with "invalid length 3, expected struct Plan with 22
// elements".
plan::Plan Codec<plan::Plan>::read(const Json& v) {
    using T = plan::Plan;
    static const std::array<Field<T>, 22> fields{{
        CV_FIELD(T, "id", "", true, o.id = php_i64(v)),
        CV_FIELD(T, "group_id", "", false, o.group_id = php_i64(v)),
        CV_FIELD(T, "transfer_enable", "", false, o.transfer_enable = php_i64(v)),
        CV_FIELD(T, "name", "", true, o.name = read_string(v)),
        CV_FIELD(T, "show", "", false, o.show = php_bool(v)),
        CV_FIELD(T, "sort", "", false, o.sort = php_opt_i64(v)),
        CV_FIELD(T, "renew", "", false, o.renew = php_bool(v)),
        CV_FIELD(T, "content", "", false, o.content = read_opt_string(v)),
        CV_FIELD(T, "month_price", "", false, o.month_price = php_opt_i64(v)),
        CV_FIELD(T, "quarter_price", "", false, o.quarter_price = php_opt_i64(v)),
        CV_FIELD(T, "half_year_price", "", false, o.half_year_price = php_opt_i64(v)),
        CV_FIELD(T, "year_price", "", false, o.year_price = php_opt_i64(v)),
        CV_FIELD(T, "two_year_price", "", false, o.two_year_price = php_opt_i64(v)),
        CV_FIELD(T, "three_year_price", "", false, o.three_year_price = php_opt_i64(v)),
        CV_FIELD(T, "onetime_price", "", false, o.onetime_price = php_opt_i64(v)),
        CV_FIELD(T, "reset_price", "", false, o.reset_price = php_opt_i64(v)),
        CV_FIELD(T, "reset_traffic_method", "", false, o.reset_traffic_method = php_opt_i64(v)),
        CV_FIELD(T, "device_limit", "", false, o.device_limit = php_opt_i64(v)),
        CV_FIELD(T, "speed_limit", "", false, o.speed_limit = php_opt_i64(v)),
        CV_FIELD(T, "capacity_limit", "", false, o.capacity_limit = php_opt_i64(v)),
        CV_FIELD(T, "created_at", "", false, o.created_at = php_i64(v)),
        CV_FIELD(T, "updated_at", "", false, o.updated_at = php_i64(v)),
    }};
    return read_record(v, "Plan", fields);
}

// Five rows are required, the last being total_amount at position 10, so an array form needs at
// least 11 elements. An object may leave out the other keys.
order::OrderDetail Codec<order::OrderDetail>::read(const Json& v) {
    using T = order::OrderDetail;
    // The plan row tests for null itself, because Codec<Plan> refuses null with a type error, and
    // the writer above emits null for an order without a plan. Any other value is read in full, so
    // a plan lacking its name fails the order as well.
    static const std::array<Field<T>, 26> fields{{
        CV_FIELD(T, "id", "", false, o.id = php_opt_i64(v)),
        CV_FIELD(T, "invite_user_id", "", false, o.invite_user_id = php_opt_i64(v)),
        CV_FIELD(T, "user_id", "", false, o.user_id = php_opt_i64(v)),
        CV_FIELD(T, "plan_id", "", true, o.plan_id = php_i64(v)),
        CV_FIELD(T, "coupon_id", "", false, o.coupon_id = php_opt_i64(v)),
        CV_FIELD(T, "payment_id", "", false, o.payment_id = php_opt_i64(v)),
        CV_FIELD(T, "type", "", true, o.type = php_i64(v)),
        CV_FIELD(T, "period", "", true, o.period = read_string(v)),
        CV_FIELD(T, "trade_no", "", true, o.trade_no = read_string(v)),
        CV_FIELD(T, "callback_no", "", false, o.callback_no = read_opt_string(v)),
        CV_FIELD(T, "total_amount", "", true, o.total_amount = php_i64(v)),
        CV_FIELD(T, "handling_amount", "", false, o.handling_amount = php_opt_i64(v)),
        CV_FIELD(T, "discount_amount", "", false, o.discount_amount = php_opt_i64(v)),
        CV_FIELD(T, "surplus_amount", "", false, o.surplus_amount = php_opt_i64(v)),
        CV_FIELD(T, "refund_amount", "", false, o.refund_amount = php_opt_i64(v)),
        CV_FIELD(T, "balance_amount", "", false, o.balance_amount = php_opt_i64(v)),
        CV_FIELD(T, "surplus_order_ids", "", false, o.surplus_order_ids = php_opt_vec_i64(v)),
        CV_FIELD(T, "status", "", false, o.status = php_i64(v)),
        CV_FIELD(T, "commission_status", "", false, o.commission_status = php_i64(v)),
        CV_FIELD(T, "commission_balance", "", false, o.commission_balance = php_i64(v)),
        CV_FIELD(T, "actual_commission_balance", "", false, o.actual_commission_balance = php_opt_i64(v)),
        CV_FIELD(T, "paid_at", "", false, o.paid_at = php_opt_i64(v)),
        CV_FIELD(T, "created_at", "", false, o.created_at = php_i64(v)),
        CV_FIELD(T, "updated_at", "", false, o.updated_at = php_i64(v)),
        CV_FIELD(T, "plan", "", false, if (!v.is_null()) o.plan = Codec<plan::Plan>::read(v)),
        CV_FIELD(T, "try_out_plan_id", "", false, o.try_out_plan_id = php_opt_i64(v)),
    }};
    return read_record(v, "OrderDetail", fields);
}

#undef CV_FIELD

}  // namespace record
}  // namespace corvessa::models::v2board
