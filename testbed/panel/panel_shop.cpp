// The shop: plans, orders with checkout and payment, coupons, gift cards, payment methods and
// invitations. Orders, coupon uses, gift-card uses and invitation codes change the state.
#include <httplib.h>

#include <algorithm>

#include "panel_state.h"

namespace corvessa::testbed::panel::detail {

namespace {

// Runs the shop on the shared PanelState, with plans, coupons, cards and payment methods held as
// JSON and orders as structs. An order starts in save_order at status 0, which fixes its type and
// amounts and takes the coupon use and balance at once. From there cancel_order moves it to 2, or
// complete_order moves it to 3 and applies the plan to the account. Checkout calls complete_order
// itself when nothing is left to pay, and otherwise only records the method and returns a payment
// link. The routes need c.user set and take no lock themselves.
const char* const kPeriods[] = {"month_price",    "quarter_price",    "half_year_price", "year_price",
                                "two_year_price", "three_year_price", "onetime_price",   "reset_price"};

// Gives 0 for onetime_price and reset_price, which complete_order handles before it would add
// months.
int months_of(const std::string& period) {
    if (period == "month_price") return 1;
    if (period == "quarter_price") return 3;
    if (period == "half_year_price") return 6;
    if (period == "year_price") return 12;
    if (period == "two_year_price") return 24;
    if (period == "three_year_price") return 36;
    return 0;
}

// Treats null, a missing key and a non-integer alike as no value. The catalogue uses null for "no
// limit" and "not sold", and callers rely on telling that from 0.
std::optional<std::int64_t> int_field(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

Json opt(const std::optional<std::int64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Active users of a plan, for the remaining capacity.
std::int64_t plan_users(const PanelState& st, std::int64_t plan_id) {
    std::int64_t n = 0;
    // plan_id is optional, so an account without a plan matches no id. Accounts that are not
    // available give their place back.
    for (const auto& [id, a] : st.accounts)
        if (a.plan_id == plan_id && is_available(a)) ++n;
    return n;
}

// Works on a copy: the capacity in the catalogue stays the full limit and the answer carries what
// is left. With a limit of 10 and 4 active users it shows 6; a null limit stays null.
Json plan_for_sale(const PanelState& st, const Json& p) {
    Json out = p;
    if (auto limit = int_field(p, "capacity_limit"))
        out["capacity_limit"] = *limit - plan_users(st, p.value("id", std::int64_t{0}));
    return out;
}

Rule fetch_plans(PanelState& st, Ctx& c) {
    if (c.has("id")) {
        const auto id = c.integer("id");
        const Json* p = id ? st.plan(*id) : nullptr;
        if (p == nullptr) return fail("订阅计划不存在");
        // A hidden plan can still be fetched by its holder if it is renewable. Anyone else gets
        // the same text as for an unknown id.
        const bool own_renewable = p->value("renew", 0) == 1 && c.user->plan_id == id;
        if (p->value("show", 0) != 1 && !own_renewable) return fail("订阅计划不存在");
        return ok(plan_for_sale(st, *p));
    }
    std::vector<Json> shown;
    for (const auto& p : st.plans)
        if (p.is_object() && p.value("show", 0) == 1) shown.push_back(plan_for_sale(st, p));
    // Plans without an integer sort count as 0, and equal values keep their catalogue order.
    std::stable_sort(shown.begin(), shown.end(), [](const Json& x, const Json& y) {
        return int_field(x, "sort").value_or(0) < int_field(y, "sort").value_or(0);
    });
    return ok(Json(shown));
}

// Returns a pointer into the state, so save_order can lower limit_use in place. The first coupon
// with the code wins, and the comparison is case-sensitive.
Json* find_coupon(PanelState& st, const std::string& code) {
    for (auto& cp : st.coupons)
        if (cp.is_object() && cp.value("code", std::string()) == code) return &cp;
    return nullptr;
}

// Null or an empty list means no restriction, so both count as a match. Entries may be strings or
// integers: "1" and 1 both match plan 1.
bool listed(const Json& list, const std::string& value) {
    if (!list.is_array()) return true;
    if (list.empty()) return true;
    return std::any_of(list.begin(), list.end(), [&](const Json& v) {
        return (v.is_string() && v.get<std::string>() == value) ||
               (v.is_number_integer() && std::to_string(v.get<std::int64_t>()) == value);
    });
}

// The coupon checks of the panel, in its order; the failure text or nothing.
std::optional<std::string> coupon_refusal(const PanelState& st, const Json* coupon, std::int64_t user_id,
                                          std::optional<std::int64_t> plan_id, const std::string& period) {
    // The null test comes first, so callers may pass find_coupon's result unchecked and
    // dereference it once no refusal comes back.
    if (coupon == nullptr || coupon->value("show", 1) != 1) return "优惠券无效";
    // limit_use holds the uses that remain, not a total; null means unlimited.
    if (auto limit = int_field(*coupon, "limit_use"); limit && *limit <= 0) return "优惠券已无可用次数";
    const std::int64_t now = now_s();
    // Both ends are inclusive: a coupon still works in the second of its ended_at.
    if (auto start = int_field(*coupon, "started_at"); start && now < *start) return "优惠券还未到可用时间";
    if (auto end = int_field(*coupon, "ended_at"); end && now > *end) return "优惠券已过期";
    if (plan_id && coupon->contains("limit_plan_ids") &&
        !listed((*coupon)["limit_plan_ids"], std::to_string(*plan_id)))
        return "该订阅无法使用此优惠码";
    if (!period.empty() && coupon->contains("limit_period") && !listed((*coupon)["limit_period"], period))
        return "该订阅周期无法使用此优惠码";
    // The uses are counted from the orders themselves. Unpaid (0) and cancelled (2) orders do not
    // count, so a limit of 1 is reached once one order with the coupon has been paid.
    if (auto per_user = int_field(*coupon, "limit_use_with_user")) {
        const std::int64_t id = coupon->value("id", std::int64_t{0});
        const auto used = std::count_if(st.orders.begin(), st.orders.end(), [&](const Order& o) {
            return o.user_id == user_id && o.coupon_id == id && o.status != 0 && o.status != 2;
        });
        if (used >= *per_user) return "该优惠券每人只能用" + std::to_string(*per_user) + "次";
    }
    return std::nullopt;
}

Rule check_coupon(PanelState& st, Ctx& c) {
    const auto code = c.str("code");
    if (!code) return fail("优惠券不能为空");
    Json* coupon = find_coupon(st, *code);
    // The empty period skips the period check, and a missing plan_id skips the plan check. A
    // coupon accepted here can therefore still be refused by save_order, which passes both.
    if (auto refusal = coupon_refusal(st, coupon, c.user->id, c.integer("plan_id"), std::string()))
        return fail(*refusal);
    return ok(*coupon);
}

// The refusals, the coupon's included, all come before the first change to the coupon, the user or
// the order list. Keep that order, or a refused order would cost a coupon use or balance.
Rule save_order(PanelState& st, Ctx& c) {
    if (!c.has("plan_id")) return invalid("plan_id", "套餐ID不能为空");
    const auto period = c.str("period");
    if (!period) return invalid("period", "套餐周期不能为空");
    if (std::none_of(std::begin(kPeriods), std::end(kPeriods), [&](const char* p) { return *period == p; }))
        return invalid("period", "套餐周期参数有误");
    Account& user = *c.user;
    // One open order at a time means no two unpaid orders of a user hold balance or were typed
    // from the same account state.
    if (has_open_order(st, user.id)) return fail("您有未付款或开通中的订单，请稍后再试或将其取消");
    const auto plan_id = c.integer("plan_id");
    const Json* plan = plan_id ? st.plan(*plan_id) : nullptr;
    if (plan == nullptr) return fail("订阅计划不存在");
    // A holder of the plan can renew it when it is full, as that takes no new place, and a traffic
    // reset takes none either.
    if (auto limit = int_field(*plan, "capacity_limit"); limit && user.plan_id != plan_id &&
                                                         *period != "reset_price" &&
                                                         *limit - plan_users(st, *plan_id) <= 0)
        return fail("当前商品已售罄");
    // A null price marks a period the plan is not sold for; a price of 0 is valid and gives a free
    // order.
    const auto price = int_field(*plan, period->c_str());
    if (!price) return fail("该订阅周期无法进行购买，请选择其它周期");
    if (*period == "reset_price" && (!is_available(user) || user.plan_id != plan_id))
        return fail("订阅已过期或无有效订阅，无法购买重置包");
    // A shown plan passes for everyone. A hidden one passes only for its holder and only with
    // renew set: the default Legacy plan (show 0, renew 1) can be renewed by its users but not
    // newly bought.
    const bool show = plan->value("show", 0) == 1, renew = plan->value("renew", 0) == 1;
    if (((!show && !renew) || (!show && user.plan_id != plan_id)) && *period != "reset_price")
        return fail("该订阅已售罄，请更改其他订阅");

    Order o;
    o.user_id = user.id;
    o.plan_id = *plan_id;
    o.period = *period;
    o.total_amount = *price;
    const std::int64_t now = now_s();
    // No expiry means the account never runs out, so it counts as active. A newly registered
    // account has 0 here and is not.
    const bool active = !user.expired_at || *user.expired_at > now;
    // The type decides what complete_order does: 4 resets traffic, 3 changes an active plan, 2
    // extends the same plan before its expiry, and 1 is a new purchase. Buying the same plan after
    // it has expired is 1, not 2, so the used traffic is cleared.
    if (*period == "reset_price")
        o.type = 4;
    else if (user.plan_id && user.plan_id != plan_id && active)
        o.type = 3;
    else if (user.expired_at && *user.expired_at > now && user.plan_id == plan_id)
        o.type = 2;
    else
        o.type = 1;

    // The coupon applies to the full price, before the balance is spent.
    if (const auto code = c.str("coupon_code")) {
        Json* coupon = find_coupon(st, *code);
        if (auto refusal = coupon_refusal(st, coupon, user.id, plan_id, *period)) return fail(*refusal);
        // Type 1 takes a fixed number of cents and other types a percentage, rounded down. Value
        // 10 on 2700 cents takes 270 and leaves 2430.
        std::int64_t discount = (*coupon).value("type", 1) == 1
                                    ? (*coupon).value("value", std::int64_t{0})
                                    : o.total_amount * (*coupon).value("value", std::int64_t{0}) / 100;
        // Capping at the price keeps the total from going below zero: 500 off a 300 cent order
        // takes 300.
        discount = std::min(discount, o.total_amount);
        o.discount_amount = discount;
        o.total_amount -= discount;
        o.coupon_id = (*coupon).value("id", std::int64_t{0});
        // The use is taken when the order is created, not when it is paid.
        if (auto limit = int_field(*coupon, "limit_use")) (*coupon)["limit_use"] = *limit - 1;
    }
    // The panel spends the account's balance first.
    if (user.balance > 0 && o.total_amount > 0) {
        // With a balance of 400 and 1000 to pay, 400 is taken now and 600 remains. balance_amount
        // records the share so that cancel_order can return it.
        const std::int64_t spent = std::min(user.balance, o.total_amount);
        user.balance -= spent;
        o.balance_amount = spent;
        o.total_amount -= spent;
    }
    // Commission is worked out on what is left after coupon and balance. An order these cover in
    // full earns none and does not record the inviter.
    if (user.invite_user_id && o.total_amount > 0) {
        o.invite_user_id = user.invite_user_id;
        const Account* inviter = st.by_id(*user.invite_user_id);
        // The inviter's own rate applies, not the buyer's; without one it is 10 percent, the same
        // default invite_fetch reports.
        const std::int64_t rate =
            inviter != nullptr && inviter->commission_rate ? *inviter->commission_rate : 10;
        o.commission_balance = o.total_amount * rate / 100;
    }
    o.id = st.next_order_id++;
    o.trade_no = random_digits(st, 25);
    // Keeps the number from starting with a zero, so it stays 25 digits long even if read as a
    // number.
    if (o.trade_no[0] == '0') o.trade_no[0] = '2';
    o.created_at = o.updated_at = now;
    st.orders.push_back(o);
    return ok(o.trade_no);
}

Rule checkout(PanelState& st, Ctx& c) {
    const auto trade_no = c.str("trade_no");
    Order* o = trade_no ? st.order(*trade_no, c.user->id) : nullptr;
    if (o == nullptr || o->status != 0) return fail("订单不存在或已支付");
    // A total of 0 comes from a free price or from coupon and balance covering it. Such an order
    // is completed at once, needs no payment method, and is answered with type -1 instead of a
    // link.
    if (o->total_amount <= 0) {
        complete_order(st, *o);
        return Rule{200, laravel_json(Json{{"type", -1}, {"data", true}}), "application/json"};
    }
    const auto method = c.integer("method");
    const Json* payment = nullptr;
    // A missing or non-integer method leaves payment null and is refused below, as are unknown and
    // disabled methods.
    for (const auto& p : st.payment_methods)
        if (method && p.is_object() && p.value("id", std::int64_t{-1}) == *method) payment = &p;
    if (payment == nullptr || payment->value("enable", 0) != 1) return fail("支付方式不可用");
    o->payment_id = *method;
    const std::int64_t fixed = int_field(*payment, "handling_fee_fixed").value_or(0);
    double percent = 0;
    // The percentage may be a string such as "2.50" or a number; null leaves it at 0.
    if (auto it = payment->find("handling_fee_percent"); it != payment->end()) {
        if (it->is_string())
            percent = std::atof(it->get<std::string>().c_str());
        else if (it->is_number())
            percent = it->get<double>();
    }
    // Adding 0.5 rounds the percentage part to the nearest cent before the fixed fee is added. An
    // order of 1000 with 2.50 percent and 100 fixed gives 25 + 100 = 125. The fee is stored apart
    // and total_amount stays unchanged.
    if (fixed != 0 || percent != 0)
        o->handling_amount =
            static_cast<std::int64_t>(static_cast<double>(o->total_amount) * percent / 100.0 + 0.5) + fixed;
    o->updated_at = now_s();
    const std::string kind = payment->value("payment", std::string());
    // Built from the Host of the request, so the link leads back to the address the client used.
    // The order is still at status 0 and can be checked out again with another method.
    const std::string url = "http://" + c.host + "/pay/" + o->trade_no;
    // The three listed kinds answer with type 0 and all others with type 1; the data is the same
    // link in both cases.
    const bool qr = kind == "AlipayF2F" || kind == "WechatPayNative" || kind == "StripeWepay";
    return Rule{200, laravel_json(Json{{"type", qr ? 0 : 1}, {"data", url}}), "application/json"};
}

Rule cancel_order(PanelState& st, Ctx& c) {
    const auto trade_no = c.str("trade_no");
    if (!trade_no) return fail("参数错误");
    Order* o = st.order(*trade_no, c.user->id);
    if (o == nullptr) return fail("订单不存在");
    // This test also stops a second cancel from returning the balance twice, as the first one has
    // set status 2.
    if (o->status != 0) return fail("只可以取消待支付订单");
    o->status = 2;
    o->updated_at = now_s();
    if (o->balance_amount && *o->balance_amount > 0) c.user->balance += *o->balance_amount;
    return ok(true);
}

Rule order_check(PanelState& st, Ctx& c) {
    const auto trade_no = c.str("trade_no");
    const Order* o = trade_no ? st.order(*trade_no, c.user->id) : nullptr;
    if (o == nullptr) return fail("订单不存在");
    return ok(o->status);
}

Rule order_fetch(PanelState& st, Ctx& c) {
    // A missing or non-integer status lists every order of the user.
    const auto status = c.integer("status");
    std::vector<const Order*> mine;
    for (const auto& o : st.orders)
        if (o.user_id == c.user->id && (!status || o.status == *status)) mine.push_back(&o);
    std::stable_sort(mine.begin(), mine.end(), [](const Order* x, const Order* y) {
        // The id breaks ties between orders made in the same second, since ids grow with each
        // order.
        return x->created_at != y->created_at ? x->created_at > y->created_at : x->id > y->id;
    });
    Json out = Json::array();
    for (const Order* o : mine) out.push_back(order_json(st, *o, false));
    return ok(out);
}

Rule order_detail(PanelState& st, Ctx& c) {
    const auto trade_no = c.str("trade_no");
    const Order* o = trade_no ? st.order(*trade_no, c.user->id) : nullptr;
    if (o == nullptr) return fail("订单不存在或已支付");
    // The detail refuses an order whose plan has been removed, while order_fetch still lists it
    // with a null plan.
    if (st.plan(o->plan_id) == nullptr) return fail("订阅计划不存在");
    Json d = order_json(st, *o, true);
    d["try_out_plan_id"] = 0;
    return ok(d);
}

Rule payment_methods(PanelState& st, Ctx&) {
    std::vector<Json> enabled;
    for (const auto& p : st.payment_methods)
        if (p.is_object() && p.value("enable", 0) == 1) enabled.push_back(p);
    std::stable_sort(enabled.begin(), enabled.end(), [](const Json& x, const Json& y) {
        return int_field(x, "sort").value_or(0) < int_field(y, "sort").value_or(0);
    });
    Json out = Json::array();
    for (const auto& p : enabled) {
        Json m = Json::object();
        // Copies only the named keys, so other members of a configured method, such as enable and
        // sort, do not reach the client. A missing key is sent as null.
        for (const char* key :
             {"id", "name", "payment", "icon", "handling_fee_fixed", "handling_fee_percent"})
            m[key] = p.contains(key) ? p[key] : Json(nullptr);
        out.push_back(m);
    }
    return ok(out);
}

Rule redeem_gift_card(PanelState& st, Ctx& c) {
    const auto code = c.str("giftcard");
    if (!code) return fail("礼品卡不能为空");
    Json* card = nullptr;
    // The loop does not stop at a match, so with duplicate codes the last card wins.
    for (auto& g : st.gift_cards)
        if (g.is_object() && g.value("code", std::string()) == *code) card = &g;
    if (card == nullptr) return fail("礼品卡无效");
    // Users are kept by code, apart from the card's JSON. The lookup creates an empty set for a
    // card not used before.
    auto& users = st.gift_card_users[*code];
    if (users.count(c.user->id) != 0) return fail("该礼品卡您已使用过");
    // Being used by this account is reported ahead of the card being spent, so a repeat by the
    // same user gets the more exact text.
    if (auto limit = int_field(*card, "limit_use"); limit && *limit <= 0) return fail("礼品卡已被使用");
    const std::int64_t type = card->value("type", std::int64_t{1});
    const std::int64_t value = card->value("value", std::int64_t{0});
    Account& a = *c.user;
    if (type == 1) {
        a.balance += value;
    } else if (type == 2) {
        // Days count from the later of the expiry and now, so an expired account gets the full
        // period: value 30 adds 2592000 seconds. An account without expiry gains no days.
        if (a.expired_at) a.expired_at = std::max(*a.expired_at, now_s()) + value * 86400;
    } else if (type == 3) {
        a.transfer_enable += value * kGiB;
    } else {
        // An unknown type leaves before the card is marked as used.
        return fail("礼品卡无效");
    }
    users.insert(a.id);
    if (auto limit = int_field(*card, "limit_use")) (*card)["limit_use"] = *limit - 1;
    return ok(Json{{"type", type}, {"value", value}});
}

Rule invite_fetch(PanelState& st, Ctx& c) {
    const Account& me = *c.user;
    Json codes = Json::array();
    for (const auto& ic : st.invite_codes) {
        // Used codes are left out of the list; they show up through the registered count below.
        if (ic.user_id != me.id || ic.status != 0) continue;
        codes.push_back(Json{{"id", ic.id},
                             {"user_id", ic.user_id},
                             {"code", ic.code},
                             {"status", ic.status},
                             {"pv", ic.pv},
                             {"created_at", ic.created_at},
                             {"updated_at", ic.updated_at}});
    }
    std::int64_t registered = 0, valid = 0, pending = 0;
    for (const auto& [id, a] : st.accounts)
        if (a.invite_user_id == me.id) ++registered;
    for (const auto& o : st.orders) {
        // Only completed orders count. Commission status 0 adds to pending and 2 to valid, where
        // the amount actually paid is preferred over the computed one; other values add to
        // neither.
        if (o.invite_user_id != me.id || o.status != 3) continue;
        if (o.commission_status == 0) pending += o.commission_balance;
        if (o.commission_status == 2) valid += o.actual_commission_balance.value_or(o.commission_balance);
    }
    const std::int64_t rate = me.commission_rate.value_or(10);
    // The stat array is read by position: registered users, valid commission, pending commission,
    // rate in percent, commission balance. Changing the order would mix up the figures.
    return ok(Json{{"codes", codes},
                   {"stat", Json::array({registered, valid, pending, rate, me.commission_balance})}});
}

Rule invite_save(PanelState& st, Ctx& c) {
    const auto unused =
        std::count_if(st.invite_codes.begin(), st.invite_codes.end(),
                      [&](const InviteCode& ic) { return ic.user_id == c.user->id && ic.status == 0; });
    // Only unused codes count towards the five, so each registration with a code makes room for a
    // new one.
    if (unused >= 5) return fail("已达到创建数量上限");
    InviteCode ic;
    ic.id = st.next_invite_id++;
    ic.user_id = c.user->id;
    ic.code = random_chars(st, 8);
    ic.created_at = ic.updated_at = now_s();
    st.invite_codes.push_back(ic);
    return ok(true);
}

}  // namespace

std::optional<Rule> shop_route(PanelState& st, Ctx& c) {
    if (c.route == "/user/plan/fetch") return fetch_plans(st, c);
    if (c.route == "/user/order/save") return save_order(st, c);
    if (c.route == "/user/order/checkout") return checkout(st, c);
    if (c.route == "/user/order/cancel") return cancel_order(st, c);
    if (c.route == "/user/order/check") return order_check(st, c);
    if (c.route == "/user/order/fetch") return order_fetch(st, c);
    if (c.route == "/user/order/detail") return order_detail(st, c);
    if (c.route == "/user/order/getPaymentMethod") return payment_methods(st, c);
    if (c.route == "/user/coupon/check") return check_coupon(st, c);
    if (c.route == "/user/invite/fetch") return invite_fetch(st, c);
    if (c.route == "/user/invite/save") return invite_save(st, c);
    // With gift_cards off the route falls through to nullopt, just as an unknown one does.
    if (c.route == "/user/redeemgiftcard" && st.options.gift_cards) return redeem_gift_card(st, c);
    return std::nullopt;
}

// Returns false for an order already completed or cancelled, so a repeated payment callback cannot
// extend the account twice.
bool complete_order(PanelState& st, Order& o) {
    if (o.status != 0 && o.status != 1) return false;
    Account* a = st.by_id(o.user_id);
    const Json* plan = st.plan(o.plan_id);
    const std::int64_t now = now_s();
    o.status = 3;
    o.paid_at = now;
    o.updated_at = now;
    if (!o.callback_no) o.callback_no = "standin-" + o.trade_no;
    // The order stays paid even if its account or plan is gone; there is just nothing to apply,
    // and the result is still true.
    if (a == nullptr || plan == nullptr) return true;
    if (o.type == 4) {  // a traffic reset
        a->u = a->d = 0;
        return true;
    }
    // A renewal keeps the traffic used so far, while a new purchase or a plan change starts from
    // zero.
    if (o.type != 2) a->u = a->d = 0;
    a->plan_id = o.plan_id;
    // The plan states its allowance in GB and the account in bytes, hence the factor.
    a->transfer_enable = plan->value("transfer_enable", std::int64_t{0}) * kGiB;
    if (o.period == "onetime_price") {
        a->expired_at = std::nullopt;
    } else {
        // A renewal adds to the time left: with 10 days remaining, a month is counted from the old
        // expiry. The expiry is tested again because it may have passed between order and payment.
        // Other types start now.
        const std::int64_t from =
            (a->expired_at && *a->expired_at > now && o.type == 2) ? *a->expired_at : now;
        a->expired_at = add_months(from, months_of(o.period));
    }
    return true;
}

// with_ids separates the detail form from the list form, which leaves out id and user_id.
Json order_json(const PanelState& st, const Order& o, bool with_ids) {
    Json j = Json::object();
    if (with_ids) j["id"] = o.id;
    j["invite_user_id"] = opt(o.invite_user_id);
    if (with_ids) j["user_id"] = o.user_id;
    j["plan_id"] = o.plan_id;
    j["coupon_id"] = opt(o.coupon_id);
    j["payment_id"] = opt(o.payment_id);
    j["type"] = o.type;
    j["period"] = o.period;
    j["trade_no"] = o.trade_no;
    j["callback_no"] = o.callback_no ? Json(*o.callback_no) : Json(nullptr);
    j["total_amount"] = o.total_amount;
    j["handling_amount"] = opt(o.handling_amount);
    j["discount_amount"] = opt(o.discount_amount);
    j["surplus_amount"] = opt(o.surplus_amount);
    j["refund_amount"] = opt(o.refund_amount);
    j["balance_amount"] = opt(o.balance_amount);
    j["surplus_order_ids"] = nullptr;
    j["status"] = o.status;
    j["commission_status"] = o.commission_status;
    j["commission_balance"] = o.commission_balance;
    j["actual_commission_balance"] = opt(o.actual_commission_balance);
    j["paid_at"] = opt(o.paid_at);
    j["created_at"] = o.created_at;
    j["updated_at"] = o.updated_at;
    // The plan is looked up afresh for each answer, so an order shows the plan as it is now, while
    // its amounts stay as ordered.
    const Json* plan = st.plan(o.plan_id);
    j["plan"] = plan != nullptr ? *plan : Json(nullptr);
    return j;
}

Json default_plans() {
    const std::int64_t t = 1700000000;
    auto plan = [t](std::int64_t id, const char* name, std::int64_t gb, int show, std::int64_t sort,
                    Json content) {
        Json p = Json::object();
        p["id"] = id;
        p["group_id"] = 1;
        p["transfer_enable"] = gb;
        p["name"] = name;
        p["speed_limit"] = nullptr;
        p["show"] = show;
        p["sort"] = sort;
        p["renew"] = 1;
        p["content"] = content;
        // Every period starts as null, meaning not for sale; the plans below then set the prices
        // they offer, in cents.
        for (const char* k : kPeriods) p[k] = nullptr;
        p["reset_traffic_method"] = nullptr;
        p["capacity_limit"] = nullptr;
        p["created_at"] = t;
        p["updated_at"] = t;
        return p;
    };
    Json basic = plan(1, "Basic", 100, 1, 1, "100 GB a month, every country");
    basic["month_price"] = 1000;
    basic["quarter_price"] = 2700;
    basic["year_price"] = 9600;
    basic["reset_price"] = 500;
    Json pro = plan(2, "Pro", 300, 1, 2, "300 GB a month, every country, priority nodes");
    pro["month_price"] = 2000;
    pro["quarter_price"] = 5400;
    pro["half_year_price"] = 10000;
    pro["year_price"] = 19200;
    pro["reset_price"] = 1000;
    // Has a one-time price alone, so completing it removes the expiry date.
    Json once = plan(3, "Traffic pack 50 GB", 50, 1, 3, "50 GB that never expire");
    once["onetime_price"] = 4900;
    Json legacy = plan(4, "Legacy", 20, 0, 4, nullptr);
    legacy["month_price"] = 500;
    return Json::array({basic, pro, once, legacy});
}

Json default_payment_methods() {
    return Json::array({
        Json{{"id", 1},
             {"name", "Alipay"},
             {"payment", "AlipayF2F"},
             {"icon", nullptr},
             {"handling_fee_fixed", nullptr},
             {"handling_fee_percent", nullptr},
             {"enable", 1},
             {"sort", 1}},
        Json{{"id", 2},
             {"name", "Card"},
             {"payment", "EPay"},
             {"icon", nullptr},
             {"handling_fee_fixed", 100},
             {"handling_fee_percent", "2.50"},
             {"enable", 1},
             {"sort", 2}},
        Json{{"id", 3},
             {"name", "Retired gateway"},
             {"payment", "EPay"},
             {"icon", nullptr},
             {"handling_fee_fixed", nullptr},
             {"handling_fee_percent", nullptr},
             {"enable", 0},
             {"sort", 3}},
    });
}

// Times are relative to the start-up clock: the usual coupons became valid a day ago and last a
// year from now.
Json default_coupons() {
    const std::int64_t now = now_s();
    auto coupon = [now](std::int64_t id, const char* code, const char* name, int type, std::int64_t value) {
        return Json{{"id", id},
                    {"code", code},
                    {"name", name},
                    {"type", type},
                    {"value", value},
                    {"show", 1},
                    {"limit_use", nullptr},
                    {"limit_use_with_user", nullptr},
                    {"limit_plan_ids", nullptr},
                    {"limit_period", nullptr},
                    {"started_at", now - 86400},
                    {"ended_at", now + 365 * 86400},
                    {"created_at", now - 86400},
                    {"updated_at", now - 86400}};
    };
    Json welcome = coupon(1, "WELCOME10", "Welcome 10%", 2, 10);
    Json minus = coupon(2, "MINUS5", "5 off Basic", 1, 500);
    // The plan id is a string here, which listed accepts as well as a number.
    minus["limit_plan_ids"] = Json::array({"1"});
    Json once = coupon(3, "ONCE", "Single use", 1, 100);
    once["limit_use"] = 1;
    Json expired = coupon(4, "EXPIRED", "Last year", 2, 50);
    // Ended an hour ago, so it passes the start check and is refused by the end check.
    expired["ended_at"] = now - 3600;
    return Json::array({welcome, minus, once, expired});
}

Json default_gift_cards() {
    // The first two have no total limit but still work once for each account. The third is spent
    // after a single use by anyone.
    return Json::array({Json{{"code", "GIFT-BALANCE"}, {"type", 1}, {"value", 1000}, {"limit_use", nullptr}},
                        Json{{"code", "GIFT-30DAYS"}, {"type", 2}, {"value", 30}, {"limit_use", nullptr}},
                        Json{{"code", "GIFT-10GB"}, {"type", 3}, {"value", 10}, {"limit_use", 1}}});
}

// The third notice has show 0 and is left out by the notices route; of the other two, the second
// is newer and comes first.
Json default_notices() {
    const std::int64_t t = now_s();
    auto notice = [](std::int64_t id, const char* title, const char* content, int show, Json tags,
                     std::int64_t at) {
        return Json{{"id", id},           {"title", title}, {"content", content}, {"show", show},
                    {"img_url", nullptr}, {"tags", tags},   {"created_at", at},   {"updated_at", at}};
    };
    return Json::array({
        notice(1, "Welcome to Valdorin", "<p>Your account is ready. Pick a country and connect.</p>", 1,
               Json::array({"news"}), t - 7 * 86400),
        notice(2, "【重要】Scheduled maintenance", "<p>Some nodes restart on Sunday 02:00-03:00 UTC.</p>", 1,
               Json::array({"maintenance"}), t - 86400),
        notice(3, "Draft notice", "<p>Not published.</p>", 0, nullptr, t),
    });
}

}  // namespace corvessa::testbed::panel::detail
