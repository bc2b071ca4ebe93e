/*
 * Binds the command names for sign-in, session, subscription file, orders and shop lists to their
 * functions. Handlers read their arguments, make the call and shape the reply in one of three
 * ways: answer for outcomes that can fail, json_or_null for optional values, and a plain resolve
 * for the rest. Session checks therefore never reject through an error string: no valid session is
 * reported as null. State shared between commands, such as credentials, cache and refresh task,
 * lives behind the called functions and not in this table.
 */
#include "commands/auth/session_rows.h"

#include "commands/auth/orders.h"
#include "commands/auth/session.h"
#include "commands/auth/shop_lists.h"
#include "commands/auth/sign_in.h"
#include "commands/auth/subscription_download.h"
#include "commands/auth/subscription_files.h"
#include "commands/auth/warmup.h"

namespace corvessa::commands::auth::session {

namespace {

// A value answers with its JSON form (none as null); an error string is the rejection, unchanged.
template <class T>
Reply answer(Outcome<T>&& r) {
    // For a text result such as save_order's trade number both alternatives are strings, so only
    // the index tells a value from an error.
    if (r.index() == 1) return Reply::reject(Json(std::get<1>(std::move(r))));
    return Reply::resolve(Json(std::get<0>(std::move(r))));
}

// For results where none is a normal answer and not a failure, such as no stored session or no API
// address selected yet.
template <class T>
Json json_or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// The names and argument keys are what callers send, so changing one here breaks them unless they
// change too. Rows are built afresh on each call.
std::vector<CommandRow> rows() {
    return {
        {"login", Mode::Task,
         [](Call& call) {
             // Arguments are copied into locals first, so they stay alive for the whole call.
             std::string email = call.args.text("email");
             std::string password = call.args.text("password");
             return answer(login(email, password));
         }},
        {"register", Mode::Task,
         [](Call& call) {
             std::string email = call.args.text("email");
             std::string password = call.args.text("password");
             std::string email_code = call.args.text("emailCode");
             // The invitation code may be left out; it is read as an optional and handed on as
             // one, whereas the three texts above are read with text.
             std::optional<std::string> invite_code = call.args.opt_text("inviteCode");
             return answer(register_user(email, password, email_code, invite_code));
         }},
        {"send_email_verify", Mode::Task,
         [](Call& call) {
             std::string email = call.args.text("email");
             return answer(send_email_verify(email));
         }},
        {"reset_password", Mode::Task,
         [](Call& call) {
             // Email, password and code are all plain strings, so a swapped pair in the call below
             // would still compile.
             std::string email = call.args.text("email");
             std::string password = call.args.text("password");
             std::string email_code = call.args.text("emailCode");
             return answer(reset_password(email, password, email_code));
         }},
        {"check_session", Mode::Task, [](Call&) { return Reply::resolve(json_or_null(check_session())); }},
        {"has_credentials", Mode::Task, [](Call&) { return Reply::resolve(Json(has_credentials())); }},
        {"logout", Mode::Task, [](Call&) { return answer(logout()); }},
        {"get_current_api_url", Mode::Task,
         [](Call&) { return Reply::resolve(json_or_null(get_current_api_url())); }},
        {"get_user_refresh_status", Mode::Task,
         [](Call&) { return Reply::resolve(Json(get_user_refresh_status())); }},
        {"start_user_refresh", Mode::Task,
         [](Call&) {
             // Starting returns nothing, so the reply is null whether the refresh was just
             // switched on or was already running.
             start_user_refresh();
             return Reply::resolve(Json(nullptr));
         }},
        {"fetch_and_save_subscription", Mode::Task,
         [](Call&) { return answer(fetch_and_save_subscription()); }},
        {"get_subscription_path", Mode::Task,
         [](Call&) { return Reply::resolve(Json(get_subscription_path_text())); }},
        {"check_subscription_exists", Mode::Task,
         [](Call&) { return Reply::resolve(Json(check_subscription_exists())); }},
        {"delete_subscription_file", Mode::Task, [](Call&) { return answer(delete_subscription_file()); }},
        {"load_subscription", Mode::Task,
         [](Call&) {
             // This outcome has three cases, because its value is itself an optional: an error
             // string rejects, no subscription resolves with null, and a loaded one resolves with
             // its JSON form. The error has to be ruled out first, since std::get<0> throws when
             // the other alternative is held.
             auto r = load_subscription();
             if (r.index() == 1) return Reply::reject(Json(std::get<1>(std::move(r))));
             return Reply::resolve(json_or_null(std::get<0>(r)));
         }},
        {"preload_user_data", Mode::Task,
         [](Call&) {
             // The call hands back no result, so the reply says nothing about whether any data was
             // loaded.
             preload_user_data();
             return Reply::resolve(Json(nullptr));
         }},
        {"save_order", Mode::Task,
         [](Call& call) {
             // The coupon code is optional: none reaches the panel client as none, and a given
             // text is passed on unchanged. On success the reply is the new order's trade number,
             // which get_order_detail takes as tradeNo.
             std::int32_t plan_id = call.args.i32("planId");
             std::string period = call.args.text("period");
             std::optional<std::string> coupon_code = call.args.opt_text("couponCode");
             return answer(save_order(plan_id, period, coupon_code));
         }},
        {"get_order_detail", Mode::Task,
         [](Call& call) {
             // A failure here, a rejected token included, comes back as a rejected reply with the
             // wrapped error string and leaves the session as it was.
             std::string trade_no = call.args.text("tradeNo");
             return answer(get_order_detail(trade_no));
         }},
        {"fetch_plans", Mode::Task, [](Call&) { return answer(fetch_plans()); }},
        {"fetch_orders", Mode::Task, [](Call&) { return answer(fetch_orders()); }},
    };
}

}  // namespace corvessa::commands::auth::session
