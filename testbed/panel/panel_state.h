// Inside the stand-in panel API: its in-memory state and the pieces its route files share.
// Every function here runs with the PanelApi's lock held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "panel_api.h"

namespace corvessa::testbed::panel::detail {

constexpr std::int64_t kGiB = 1073741824;

struct Order {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::optional<std::int64_t> invite_user_id;
    std::int64_t plan_id = 0;
    std::optional<std::int64_t> coupon_id;
    std::optional<std::int64_t> payment_id;
    int type = 1;  // 1 new, 2 renew, 3 change, 4 reset
    std::string period;
    std::string trade_no;
    std::optional<std::string> callback_no;
    std::int64_t total_amount = 0;
    std::optional<std::int64_t> handling_amount;
    std::optional<std::int64_t> discount_amount;
    std::optional<std::int64_t> surplus_amount;
    std::optional<std::int64_t> refund_amount;
    std::optional<std::int64_t> balance_amount;
    int status = 0;  // 0 pending, 1 processing, 2 cancelled, 3 completed, 4 offset
    int commission_status = 0;
    std::int64_t commission_balance = 0;
    std::optional<std::int64_t> actual_commission_balance;
    std::optional<std::int64_t> paid_at;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

struct InviteCode {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::string code;
    int status = 0;  // 0 unused, 1 used
    std::int64_t pv = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

struct EmailCode {
    std::string code;
    std::int64_t sent_at = 0;
};

struct PanelState {
    PanelOptions options;
    std::map<std::int64_t, Account> accounts;
    std::int64_t next_account_id = 1;
    std::map<std::int64_t, std::set<std::string>> sessions;  // account id -> live session guids
    std::map<std::string, EmailCode> email_codes;            // by e-mail
    Json plans = Json::array();
    Json notices = Json::array();
    Json payment_methods = Json::array();
    Json coupons = Json::array();
    Json gift_cards = Json::array();
    std::map<std::string, std::set<std::int64_t>> gift_card_users;  // code -> accounts that used it
    std::map<std::int64_t, Json> traffic_logs;
    std::vector<Node> nodes;
    std::vector<Order> orders;
    std::int64_t next_order_id = 1;
    std::vector<InviteCode> invite_codes;
    std::int64_t next_invite_id = 1;
    std::map<std::string, int> delays;  // route -> ms
    int rejection_status = 403;
    std::mt19937_64 rng{std::random_device{}()};

    Account* by_email(const std::string& email);
    Account* by_id(std::int64_t id);
    const Json* plan(std::int64_t id) const;
    Order* order(const std::string& trade_no, std::optional<std::int64_t> user_id = std::nullopt);
};

// One request to the API: its route under the prefix and its input as the panel reads it
// (query and body together, the body winning; strings trimmed, empty strings null).
struct Ctx {
    const httplib::Request& req;
    std::string route;
    Json input = Json::object();
    Account* user = nullptr;
    std::string host;  // the Host header, such as "127.0.0.1:18090"
    Json guest_config;

    std::optional<std::string> str(const char* key) const;
    std::optional<std::int64_t> integer(const char* key) const;
    bool has(const char* key) const;
};

// Answers in the panel's (Laravel's) JSON: \uXXXX for non-ASCII, "\/" for slashes.
std::string laravel_json(const Json& j);
Rule ok(const Json& data);
Rule fail(const std::string& message, int status = 500);
Rule invalid(const std::string& field, const std::string& message);

std::int64_t now_s();
std::string random_hex(PanelState& st, std::size_t n);
std::string random_digits(PanelState& st, std::size_t n);
std::string random_chars(PanelState& st, std::size_t n);
std::string new_uuid(PanelState& st);
std::string base64url(const std::string& bytes);
std::optional<std::string> base64url_decode(const std::string& text);
std::string raw_url_encode(const std::string& s);
std::string md5_hex(const std::string& s);
bool valid_email(const std::string& s);
// Unix time plus whole calendar months (local time, as the panel's Carbon::addMonths).
std::int64_t add_months(std::int64_t t, int months);

std::string jwt_encode(const std::string& key, const Json& payload);
std::optional<Json> jwt_decode(const std::string& key, const std::string& token);

// Whether the account may use its subscription (not banned, some traffic, not expired).
bool is_available(const Account& a);
// Orders that hold a new purchase: status 0 or 1.
bool has_open_order(const PanelState& st, std::int64_t user_id);
// Completes a pending order and gives the account what it bought.
bool complete_order(PanelState& st, Order& o);

// Route groups: nullopt when the route is not theirs.
std::optional<Rule> passport_route(PanelState& st, Ctx& c);
std::optional<Rule> user_route(PanelState& st, Ctx& c);  // c.user is set
std::optional<Rule> shop_route(PanelState& st, Ctx& c);  // c.user is set
std::optional<Rule> subscribe_route(PanelState& st, Ctx& c);

Json order_json(const PanelState& st, const Order& o, bool with_ids);
std::string subscription_document(const PanelState& st, const Account& a, SubscriptionFlavour flavour,
                                  const std::string& host);
std::string subscribe_url_for(const PanelState& st, const Account& a, const std::string& base);

// The default catalogue.
Json default_plans();
Json default_notices();
Json default_payment_methods();
Json default_coupons();
Json default_gift_cards();
std::vector<Node> default_nodes();
Json default_traffic_log(const Account& a);

}  // namespace corvessa::testbed::panel::detail
