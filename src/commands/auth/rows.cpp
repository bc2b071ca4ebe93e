/*
 * Binds account command names to the functions that carry them out. A handler reads its arguments
 * by their JSON names, calls one function and hands the outcome to answer, which resolves or
 * rejects the reply. The handlers hold no state of their own.
 */
#include "commands/auth/rows.h"

#include "commands/auth/lists.h"
#include "commands/auth/notices.h"
#include "commands/auth/payment.h"
#include "commands/auth/user_info.h"

namespace corvessa::commands::auth::account {

namespace {

// A value answers with its JSON form; an error string is the rejection, unchanged.
template <class T>
Reply answer(Outcome<T>&& r) {
    // The index decides, not the type. A command without a result carries nullptr and so resolves
    // with null.
    if (r.index() == 1) return Reply::reject(Json(std::get<1>(std::move(r))));
    return Reply::resolve(Json(std::get<0>(std::move(r))));
}

}  // namespace

std::vector<CommandRow> rows() {
    return {
        {"get_user_info", Mode::Task, [](Call&) { return answer(get_user_info()); }},
        {"refresh_user_info", Mode::Task, [](Call&) { return answer(refresh_user_info()); }},
        {"invalidate_cache", Mode::Task,
         [](Call& call) {
             // The key is read into a local that lives until the call has returned.
             std::string key = call.args.text("key");
             return answer(invalidate_cache(key));
         }},
        {"get_notices", Mode::Task, [](Call&) { return answer(get_notices()); }},
        {"get_invite_info", Mode::Task, [](Call&) { return answer(get_invite_info()); }},
        {"generate_invite_code", Mode::Task, [](Call&) { return answer(generate_invite_code()); }},
        {"get_traffic_log", Mode::Task, [](Call&) { return answer(get_traffic_log()); }},
        {"get_payment_methods", Mode::Task, [](Call&) { return answer(get_payment_methods()); }},
        {"cancel_order", Mode::Task,
         [](Call& call) {
             std::string trade_no = call.args.text("tradeNo");
             return answer(cancel_order(trade_no));
         }},
        {"checkout_order", Mode::Task,
         [](Call& call) {
             // Separate statements fix the order in which the arguments are read; inside one call
             // expression C++ would leave it open.
             std::string trade_no = call.args.text("tradeNo");
             std::int32_t method = call.args.i32("method");
             return answer(checkout_order(trade_no, method));
         }},
        {"check_coupon", Mode::Task,
         [](Call& call) {
             // A refused coupon still resolves, with valid false and its error text, so the caller
             // has to look at the value. The reply is rejected only when credentials, client or
             // request fail.
             std::int32_t plan_id = call.args.i32("planId");
             std::string code = call.args.text("code");
             return answer(check_coupon(plan_id, code));
         }},
        {"redeem_gift_card", Mode::Task,
         [](Call& call) {
             // As with coupons, a refused card resolves, here with success false.
             std::string code = call.args.text("code");
             return answer(redeem_gift_card(code));
         }},
    };
}

}  // namespace corvessa::commands::auth::account
