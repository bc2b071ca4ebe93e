// Accounts and the user's own records: sign-in, registration, e-mail codes, password reset,
// user info, subscribe info, notices and the traffic log.
#include <httplib.h>

#include <algorithm>
#include <ctime>

#include "panel_state.h"

namespace corvessa::testbed::panel::detail {

namespace {

// Answers the account routes over one shared PanelState. passport_route serves callers who have
// not signed in, while user_route expects c.user to be set already. Sign-in and registration both
// end in sign_in_answer, which records a session id under the account and signs the same id into
// the auth_data. A mailed code links send_email_verify to do_register and forget: it is stored by
// address, checked by live_code and erased once used. The handlers take no lock themselves, and
// refusals come before changes, so a failed request leaves accounts and codes as they were.
constexpr std::int64_t kCodeLifetime = 300;  // seconds a mailed code stays valid
constexpr std::int64_t kCodeResend = 60;     // seconds before another code may be sent

// Accepts true or a non-zero integer as on. A missing key, null or a string such as "1" counts as
// off.
bool flag_on(const Json& config, const char* key) {
    auto it = config.find(key);
    if (it == config.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
    return false;
}

// The e-mail and password checks shared by login, register and forget (Laravel 8 422 form).
std::optional<Rule> check_credentials_input(const Ctx& c) {
    const auto email = c.str("email");
    if (!email) return invalid("email", "邮箱不能为空");
    if (!valid_email(*email)) return invalid("email", "邮箱格式不正确");
    const auto password = c.str("password");
    if (!password) return invalid("password", "密码不能为空");
    // The size is in bytes and exactly 8 passes. After a nullopt answer the callers dereference
    // both the email and the password without testing them again.
    if (password->size() < 8) return invalid("password", "密码必须大于8位数");
    return std::nullopt;
}

// The mailed code of the address, while valid.
const EmailCode* live_code(const PanelState& st, const std::string& email) {
    auto it = st.email_codes.find(email);
    // The limit is inclusive: a code sent 300 seconds ago still works and one sent 301 seconds ago
    // does not. The returned pointer refers to the map entry, so callers compare the code before
    // they erase it.
    if (it == st.email_codes.end() || now_s() - it->second.sent_at > kCodeLifetime) return nullptr;
    return &it->second;
}

// Takes the stored account by reference because it stamps last_login_at on it; a copy would lose
// that.
Json sign_in_answer(PanelState& st, Account& a, bool registered) {
    const std::string session = new_uuid(st);
    // The id is added to the account's set, so a second sign-in leaves earlier sessions alive. It
    // must be the id signed into auth_data below, or the token would match no session.
    st.sessions[a.id].insert(session);
    a.last_login_at = now_s();
    Json data = Json::object();
    data["token"] = a.token;
    // A fresh registration never gets the attribute set, so it reads null.
    data["is_admin"] = registered ? Json(nullptr) : Json(a.is_admin);
    data["auth_data"] = jwt_encode(st.options.jwt_key, Json{{"id", a.id}, {"session", session}});
    return data;
}

Rule login(PanelState& st, Ctx& c) {
    if (auto bad = check_credentials_input(c)) return *bad;
    Account* a = st.by_email(*c.str("email"));
    // An unknown address and a wrong password get the same text. The ban is tested afterwards, so
    // it is reported only to a caller who knows the password.
    if (a == nullptr || a->password != *c.str("password")) return fail("邮箱或密码错误");
    if (a->banned != 0) return fail("该账户已被停止使用");
    return ok(sign_in_answer(st, *a, false));
}

// Runs every check before the first change: a refused registration uses up neither the invitation
// nor the mailed code.
Rule do_register(PanelState& st, Ctx& c) {
    if (auto bad = check_credentials_input(c)) return *bad;
    const std::string email = *c.str("email");
    const auto invite = c.str("invite_code");
    // The conditional yields a temporary, and binding it to the const reference keeps it alive to
    // the end of the function.
    const Json& whitelist = c.guest_config.contains("email_whitelist_suffix")
                                ? c.guest_config["email_whitelist_suffix"]
                                : Json(nullptr);
    if (whitelist.is_array() && !whitelist.empty()) {
        // The whole domain after the first @ must equal an entry, so a subdomain of a listed
        // domain is refused.
        const std::string suffix = email.substr(email.find('@') + 1);
        if (std::none_of(whitelist.begin(), whitelist.end(),
                         [&](const Json& s) { return s.is_string() && s.get<std::string>() == suffix; }))
            return fail("邮箱后缀不处于白名单中");
    }
    const bool invite_force = flag_on(c.guest_config, "is_invite_force");
    if (invite_force && !invite) return fail("必须使用邀请码才可以注册");
    if (flag_on(c.guest_config, "is_email_verify")) {
        const auto code = c.str("email_code");
        if (!code) return fail("邮箱验证码不能为空");
        const EmailCode* sent = live_code(st, email);
        if (sent == nullptr || sent->code != *code) return fail("邮箱验证码有误");
    }
    if (st.by_email(email) != nullptr) return fail("邮箱已在系统中存在");
    InviteCode* used_code = nullptr;
    // Without is_invite_force an unknown or used code is ignored, and the account is created with
    // no inviter.
    if (invite) {
        for (auto& ic : st.invite_codes)
            if (ic.code == *invite && ic.status == 0) used_code = &ic;
        if (used_code == nullptr && invite_force) return fail("邀请码无效");
    }
    Account a;
    a.email = email;
    a.password = *c.str("password");
    // Zero differs from an empty value, which would mean the account never expires. It also makes
    // save_order treat the first purchase as new.
    a.expired_at = 0;  // the column's default: no plan, nothing to use yet
    if (used_code != nullptr) {
        a.invite_user_id = used_code->user_id;
        used_code->status = 1;
        used_code->updated_at = now_s();
    }
    a.id = st.next_account_id++;
    a.token = random_hex(st, 32);
    a.uuid = new_uuid(st);
    a.created_at = now_s();
    // The answer must work on the map's entry, not on the local a, so that last_login_at reaches
    // the stored account.
    Account& stored = st.accounts[a.id] = a;
    st.email_codes.erase(email);
    return ok(sign_in_answer(st, stored, true));
}

Rule forget(PanelState& st, Ctx& c) {
    if (auto bad = check_credentials_input(c)) return *bad;
    const auto code = c.str("email_code");
    if (!code) return invalid("email_code", "邮箱验证码不能为空");
    const std::string email = *c.str("email");
    const EmailCode* sent = live_code(st, email);
    // The code is tested before the account, so an unknown address is reported only when it holds
    // a live code.
    if (sent == nullptr || sent->code != *code) return fail("邮箱验证码有误");
    Account* a = st.by_email(email);
    if (a == nullptr) return fail("该邮箱不存在系统中");
    a->password = *c.str("password");
    st.email_codes.erase(email);
    return ok(true);
}

// Keeps one code for an address: a new one replaces the old and restarts its lifetime. Between 60
// and 300 seconds a resend is allowed although the old code would still work.
Rule send_email_verify(PanelState& st, Ctx& c) {
    const auto email = c.str("email");
    if (!email) return invalid("email", "邮箱不能为空");
    if (!valid_email(*email)) return invalid("email", "邮箱格式不正确");
    if (auto it = st.email_codes.find(*email);
        it != st.email_codes.end() && now_s() - it->second.sent_at < kCodeResend)
        return fail("验证码已发送，请过一会儿再请求");
    // Starting at 100000 gives six digits without padding.
    std::uniform_int_distribution<int> six(100000, 999999);
    st.email_codes[*email] = EmailCode{std::to_string(six(st.rng)), now_s()};
    return ok(true);
}

// Optional fields are written as null rather than left out. The used traffic, u and d, is not here
// but in the get_subscribe answer.
Json user_info(const Account& a) {
    Json d = Json::object();
    d["email"] = a.email;
    d["transfer_enable"] = a.transfer_enable;
    d["last_login_at"] = a.last_login_at ? Json(*a.last_login_at) : Json(nullptr);
    d["created_at"] = a.created_at;
    d["banned"] = a.banned;
    d["remind_expire"] = 1;
    d["remind_traffic"] = 1;
    d["expired_at"] = a.expired_at ? Json(*a.expired_at) : Json(nullptr);
    d["balance"] = a.balance;
    d["commission_balance"] = a.commission_balance;
    d["plan_id"] = a.plan_id ? Json(*a.plan_id) : Json(nullptr);
    d["discount"] = nullptr;
    d["commission_rate"] = a.commission_rate ? Json(*a.commission_rate) : Json(nullptr);
    d["telegram_id"] = nullptr;
    d["uuid"] = a.uuid;
    d["avatar_url"] = "https://cdn.v2ex.com/gravatar/" + md5_hex(a.email) + "?s=64&d=identicon";
    return d;
}

// Days until the next traffic reset, by the plan's reset method (null: the global default, 0).
Json reset_day(const Account& a, const Json* plan) {
    // An account that never expires or has already expired has no reset to wait for.
    if (!a.expired_at || *a.expired_at <= now_s()) return nullptr;
    std::int64_t method = 0;
    if (plan != nullptr && plan->contains("reset_traffic_method") &&
        (*plan)["reset_traffic_method"].is_number_integer())
        method = (*plan)["reset_traffic_method"].get<std::int64_t>();
    // Method 2 has no reset day. A plan with a null or missing method has kept 0 and goes on to
    // the end of the month.
    if (method == 2) return nullptr;
    const std::time_t now = static_cast<std::time_t>(now_s());
    std::tm today{};
    localtime_r(&now, &today);
    // Compares midnights, so the hour of the request does not matter. Setting tm_isdst to -1 lets
    // mktime work out summer time for each date.
    auto days_until = [&](std::tm target) {
        target.tm_hour = 0;
        target.tm_min = 0;
        target.tm_sec = 0;
        target.tm_isdst = -1;
        std::tm start = today;
        start.tm_hour = 0;
        start.tm_min = 0;
        start.tm_sec = 0;
        start.tm_isdst = -1;
        return static_cast<std::int64_t>((std::mktime(&target) - std::mktime(&start)) / 86400);
    };
    std::tm target = today;
    if (method == 3) {  // the first of January
        target.tm_year += 1;
        target.tm_mon = 0;
        target.tm_mday = 1;
        return days_until(target);
    }
    if (method == 1 || method == 4) {  // the expiry's day of the month (or of the year)
        const std::time_t exp = static_cast<std::time_t>(*a.expired_at);
        std::tm e{};
        localtime_r(&exp, &e);
        target.tm_mday = e.tm_mday;
        if (method == 4) target.tm_mon = e.tm_mon;
        // A day that has passed, or is today, moves on one period. With expiry day 15 and today 20
        // January, the target becomes 15 February and the result is 26.
        if (days_until(target) <= 0) {
            if (method == 4)
                target.tm_year += 1;
            else
                target.tm_mon += 1;
        }
        return days_until(target);
    }
    // 0: the last day of the month
    target.tm_mon += 1;
    // Day 0 of the next month is normalised by mktime to the last day of this one. On 10 January
    // the target is 31 January, giving 21; on the last day the result is 0.
    target.tm_mday = 0;
    return days_until(target);
}

Rule get_subscribe(PanelState& st, Ctx& c) {
    const Account& a = *c.user;
    const Json* plan = a.plan_id ? st.plan(*a.plan_id) : nullptr;
    // A plan_id without a matching plan is an error, while an account with no plan gets an answer
    // with null plan fields.
    if (a.plan_id && plan == nullptr) return fail("订阅计划不存在");
    const std::string base =
        st.options.subscribe_base.empty() ? "http://" + c.host : st.options.subscribe_base;
    Json d = Json::object();
    d["plan_id"] = a.plan_id ? Json(*a.plan_id) : Json(nullptr);
    d["token"] = a.token;
    d["expired_at"] = a.expired_at ? Json(*a.expired_at) : Json(nullptr);
    d["u"] = a.u;
    d["d"] = a.d;
    d["transfer_enable"] = a.transfer_enable;
    d["email"] = a.email;
    d["uuid"] = a.uuid;
    d["plan"] = plan != nullptr ? *plan : Json(nullptr);
    d["subscribe_url"] = subscribe_url_for(st, a, base);
    d["reset_day"] = reset_day(a, plan);
    return ok(d);
}

Rule notices(PanelState& st, Ctx& c) {
    std::vector<Json> shown;
    for (const auto& n : st.notices)
        if (n.is_object() && n.value("show", 0) == 1) shown.push_back(n);
    // Sorting comes before paging, so page 1 holds the newest five; equal times keep their
    // catalogue order.
    std::stable_sort(shown.begin(), shown.end(), [](const Json& x, const Json& y) {
        return x.value("created_at", std::int64_t{0}) > y.value("created_at", std::int64_t{0});
    });
    const std::int64_t page = std::max<std::int64_t>(1, c.integer("current").value_or(1));
    Json data = Json::array();
    // Page 2 starts at index 5. A page past the end gives an empty list, while total still counts
    // all shown notices.
    for (std::size_t i = static_cast<std::size_t>((page - 1) * 5); i < shown.size() && data.size() < 5; ++i)
        data.push_back(shown[i]);
    return Rule{200, laravel_json(Json{{"data", data}, {"total", shown.size()}}), "application/json"};
}

Rule traffic_log(PanelState& st, Ctx& c) {
    auto it = st.traffic_logs.find(c.user->id);
    Json rows = it == st.traffic_logs.end() ? Json::array() : it->second;
    // From the first of the current month, newest first.
    const std::time_t now = static_cast<std::time_t>(now_s());
    std::tm first{};
    localtime_r(&now, &first);
    first.tm_mday = 1;
    first.tm_hour = first.tm_min = first.tm_sec = 0;
    first.tm_isdst = -1;
    const std::int64_t month_start = static_cast<std::int64_t>(std::mktime(&first));
    std::vector<Json> kept;
    for (const auto& r : rows) {
        // Rows without record_at read as 0 and are dropped with the older months.
        if (!r.is_object() || r.value("record_at", std::int64_t{0}) < month_start) continue;
        Json row = Json::object();
        row["u"] = r.value("u", std::int64_t{0});
        row["d"] = r.value("d", std::int64_t{0});
        row["record_at"] = r.value("record_at", std::int64_t{0});
        row["user_id"] = c.user->id;
        row["server_rate"] = r.value("server_rate", std::string("1.00"));
        kept.push_back(row);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Json& x, const Json& y) {
        return x["record_at"].get<std::int64_t>() > y["record_at"].get<std::int64_t>();
    });
    return ok(Json(kept));
}

}  // namespace

// None of these handlers touches c.user. A nullopt means the route is not one of these, not that
// the request failed.
std::optional<Rule> passport_route(PanelState& st, Ctx& c) {
    if (c.route == "/passport/auth/login") return login(st, c);
    if (c.route == "/passport/auth/register") return do_register(st, c);
    if (c.route == "/passport/auth/forget") return forget(st, c);
    if (c.route == "/passport/comm/sendEmailVerify") return send_email_verify(st, c);
    return std::nullopt;
}

// The handlers dereference c.user unchecked, so the caller must have resolved the account first.
std::optional<Rule> user_route(PanelState& st, Ctx& c) {
    if (c.route == "/user/info") return ok(user_info(*c.user));
    if (c.route == "/user/getSubscribe") return get_subscribe(st, c);
    if (c.route == "/user/notice/fetch") return notices(st, c);
    if (c.route == "/user/stat/getTrafficLog") return traffic_log(st, c);
    return std::nullopt;
}

Json default_traffic_log(const Account& a) {
    // Up to three days of this month, summing to the account's counters.
    Json rows = Json::array();
    if (a.u + a.d <= 0) return rows;
    const std::time_t now = static_cast<std::time_t>(now_s());
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    // Early in the month there are fewer rows: on the 2nd, days is 2. This keeps each row inside
    // the current month, where traffic_log's filter lets it through.
    const int days = std::min(3, day.tm_mday);
    for (int i = 0; i < days; ++i) {
        std::tm t = day;
        t.tm_mday -= i;
        t.tm_isdst = -1;
        rows.push_back(Json{{"u", a.u / days},
                            {"d", a.d / days},
                            {"record_at", static_cast<std::int64_t>(std::mktime(&t))},
                            {"server_rate", "1.00"}});
    }
    return rows;
}

}  // namespace corvessa::testbed::panel::detail
