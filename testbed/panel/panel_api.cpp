// The stand-in panel API: request reading, the sign-in check, the route table, the C++ face
// for tests, the admin endpoints for other processes and the stand-in payment page.
#include "panel_api.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "panel_state.h"

namespace corvessa::testbed::panel {

using detail::Ctx;
using detail::PanelState;

namespace {

// Answers the panel's HTTP API and lets tests and other processes reach the state behind it.
// PanelApi::handle strips the API prefix, finds the route, reads the input, checks the session
// where one is needed and passes a Ctx to the handler for that kind of route. The C++ methods work
// on the same PanelState, and the endpoints under /admin/panel/ and the payment page go through
// those methods. mutex_ guards the state; methods that touch it take the lock themselves, so code
// already holding it must not call them. install_panel_api_area ties it all to a Standin.
struct Route {
    const char* method;
    const char* path;
    // The kind decides both the handler and the sign-in check: Passport routes run without a
    // session, while User and Shop routes need one.
    enum Kind { Passport, User, Shop, Subscribe } kind;
};

// Every route of the API with its method (Laravel answers 405 for another method).
const Route kRoutes[] = {
    {"POST", "/passport/auth/login", Route::Passport},
    {"POST", "/passport/auth/register", Route::Passport},
    {"POST", "/passport/auth/forget", Route::Passport},
    {"POST", "/passport/comm/sendEmailVerify", Route::Passport},
    {"GET", "/user/info", Route::User},
    {"GET", "/user/getSubscribe", Route::User},
    {"GET", "/user/notice/fetch", Route::User},
    {"GET", "/user/stat/getTrafficLog", Route::User},
    {"GET", "/user/plan/fetch", Route::Shop},
    {"POST", "/user/order/save", Route::Shop},
    {"POST", "/user/order/checkout", Route::Shop},
    {"POST", "/user/order/cancel", Route::Shop},
    {"GET", "/user/order/check", Route::Shop},
    {"GET", "/user/order/fetch", Route::Shop},
    {"GET", "/user/order/detail", Route::Shop},
    {"GET", "/user/order/getPaymentMethod", Route::Shop},
    {"POST", "/user/coupon/check", Route::Shop},
    {"GET", "/user/invite/fetch", Route::Shop},
    {"GET", "/user/invite/save", Route::Shop},
    {"POST", "/user/redeemgiftcard", Route::Shop},
};

// Narrows the half-open range [b, e) from both ends; text of nothing but spaces ends with b == e
// and gives an empty string. The casts matter because std::isspace is undefined for negative char
// values, such as bytes of UTF-8 text where char is signed.
std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Laravel's TrimStrings and ConvertEmptyStringsToNull, applied to every string of the input.
Json normalise(Json v) {
    // " a " becomes "a", while "" and "  " become null.
    if (v.is_string()) {
        std::string t = trim(v.get<std::string>());
        return t.empty() ? Json(nullptr) : Json(t);
    }
    // Members are replaced in place, to any depth; numbers, booleans and null pass through
    // unchanged.
    if (v.is_object() || v.is_array())
        for (auto& item : v) item = normalise(item);
    return v;
}

// Values arrive as strings, so "id=5" stores "5" and not the number 5. A repeated key keeps its
// last value: "a=1&a=2" leaves "2".
void merge_query(Json& into, const std::string& text) {
    httplib::Params params;
    httplib::detail::parse_query_text(text, params);
    for (const auto& [k, v] : params) into[k] = v;
}

// The query, then the body (JSON or form) over it, as $request->input() sees them.
Json read_input(const httplib::Request& req) {
    Json in = Json::object();
    // The query is parsed from target rather than taken from req.params, since the gateway area
    // fills in target but not params on the request it builds.
    if (const auto q = req.target.find('?'); q != std::string::npos)
        merge_query(in, req.target.substr(q + 1));
    const std::string type = req.get_header_value("Content-Type");
    if (!req.body.empty()) {
        if (type.find("json") != std::string::npos) {
            // Parsing without exceptions turns malformed text into a discarded value. That is no
            // object, so the body is ignored and the query's values remain.
            const Json body = Json::parse(req.body, nullptr, false);
            if (body.is_object())
                for (auto it = body.begin(); it != body.end(); ++it) in[it.key()] = it.value();
        } else if (type.find("application/x-www-form-urlencoded") != std::string::npos) {
            merge_query(in, req.body);
        }
    }
    // Done last, so that values from the query and from the body are cleaned by the same rules.
    return normalise(std::move(in));
}

Json opt(const std::optional<std::int64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}
// Gives nullopt for a missing key, for null and for any value that is not an integer, such as "5"
// or 5.5, rather than throwing.
std::optional<std::int64_t> opt_int(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// Works byte by byte, which leaves UTF-8 intact because the four replaced characters are ASCII.
// pay_page uses the result as element text.
std::string html_escape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

}  // namespace

// Missing members take defaults, and several of these are signals to add_account: a zero id or
// created_at and an empty token or uuid are filled in there, and a zero transfer_enable is taken
// from the plan. A member read with value() must have a fitting type if present, or the JSON
// library throws.
Account account_from_json(const Json& j) {
    Account a;
    a.id = j.value("id", std::int64_t{0});
    a.email = j.value("email", std::string());
    a.password = j.value("password", std::string());
    a.token = j.value("token", std::string());
    a.uuid = j.value("uuid", std::string());
    a.plan_id = opt_int(j, "plan_id");
    a.transfer_enable = j.value("transfer_enable", std::int64_t{0});
    a.u = j.value("u", std::int64_t{0});
    a.d = j.value("d", std::int64_t{0});
    // expired_at wins if both members are given, and a null there yields no expiry value.
    // Otherwise the days count from now: -1 gives a time 86400 seconds ago, an account that has
    // already expired.
    if (j.contains("expired_at"))
        a.expired_at = opt_int(j, "expired_at");
    else if (j.contains("expires_in_days"))
        a.expired_at = detail::now_s() + j.value("expires_in_days", std::int64_t{0}) * 86400;
    a.balance = j.value("balance", std::int64_t{0});
    a.commission_balance = j.value("commission_balance", std::int64_t{0});
    a.commission_rate = opt_int(j, "commission_rate");
    a.invite_user_id = opt_int(j, "invite_user_id");
    a.banned = j.value("banned", 0);
    a.is_admin = j.value("is_admin", 0);
    a.created_at = j.value("created_at", std::int64_t{0});
    a.last_login_at = opt_int(j, "last_login_at");
    return a;
}

// The password is left out, so the admin replies do not show it. Unset optional fields appear as
// null rather than being dropped.
Json account_to_json(const Account& a) {
    return Json{{"id", a.id},
                {"email", a.email},
                {"token", a.token},
                {"uuid", a.uuid},
                {"plan_id", opt(a.plan_id)},
                {"transfer_enable", a.transfer_enable},
                {"u", a.u},
                {"d", a.d},
                {"expired_at", opt(a.expired_at)},
                {"balance", a.balance},
                {"commission_balance", a.commission_balance},
                {"commission_rate", opt(a.commission_rate)},
                {"invite_user_id", opt(a.invite_user_id)},
                {"banned", a.banned},
                {"is_admin", a.is_admin},
                {"created_at", a.created_at},
                {"last_login_at", opt(a.last_login_at)}};
}

PanelApi::PanelApi(Standin& standin, PanelOptions options)
    : standin_(standin), options_(std::move(options)), state_(std::make_unique<PanelState>()) {
    // Copied from the member, because the constructor's parameter has already been moved from.
    state_->options = options_;
    // The status lives in the state as well, since set_rejection_status changes it at run time
    // while options_ keeps its starting value.
    state_->rejection_status = options_.rejection_status;
    state_->plans = detail::default_plans();
    state_->notices = detail::default_notices();
    state_->payment_methods = detail::default_payment_methods();
    state_->coupons = detail::default_coupons();
    state_->gift_cards = detail::default_gift_cards();
    state_->nodes = detail::default_nodes();
}

// Defined here because destroying the unique_ptr needs the complete PanelState, which
// panel_state.h provides.
PanelApi::~PanelApi() = default;

// Stores the account and returns it with its generated values. An account with the same email is
// replaced and its sessions end.
Account PanelApi::add_account(Account a) {
    std::lock_guard lock(mutex_);
    PanelState& st = *state_;
    // The old entry goes before the id is checked, so a replacement may keep the same id.
    if (Account* old = st.by_email(a.email)) {
        st.sessions.erase(old->id);
        st.accounts.erase(old->id);
    }
    // An id that is zero or belongs to another account is exchanged for the next free one instead
    // of being refused.
    if (a.id == 0 || st.accounts.count(a.id) != 0) a.id = st.next_account_id;
    // Keeps the counter above all ids in use: with the counter at 4, storing id 10 moves it to 11,
    // and storing id 2 leaves it at 4.
    st.next_account_id = std::max(st.next_account_id, a.id + 1);
    if (a.token.empty()) a.token = detail::random_hex(st, 32);
    if (a.uuid.empty()) a.uuid = detail::new_uuid(st);
    if (a.created_at == 0) a.created_at = detail::now_s();
    // Zero means "use the plan's allowance". The plan states it in units of kGiB, the account
    // holds the product. Without a known plan it stays zero.
    if (a.transfer_enable == 0 && a.plan_id)
        if (const Json* plan = st.plan(*a.plan_id))
            a.transfer_enable = plan->value("transfer_enable", std::int64_t{0}) * detail::kGiB;
    st.accounts[a.id] = a;
    // A log already stored under this id is kept; the default is built from the finished account,
    // so this step comes last.
    if (st.traffic_logs.count(a.id) == 0) st.traffic_logs[a.id] = detail::default_traffic_log(a);
    return a;
}

// Returns a copy, so the caller holds nothing that points into the state once the lock is
// released.
std::optional<Account> PanelApi::account(const std::string& email) const {
    std::lock_guard lock(mutex_);
    const Account* a = state_->by_email(email);
    return a ? std::optional<Account>(*a) : std::nullopt;
}

// The callback runs with mutex_ held, so it must not call back into methods that take the lock.
// Returns false for an unknown email.
bool PanelApi::update_account(const std::string& email, const std::function<void(Account&)>& change) {
    std::lock_guard lock(mutex_);
    Account* a = state_->by_email(email);
    if (a == nullptr) return false;
    const std::int64_t id = a->id;
    change(*a);
    // The id is the key of the account and of its sessions and traffic log, so a change made by
    // the callback is undone.
    a->id = id;
    return true;
}

// The token names the account and one session. handle accepts it only while that session is
// listed, which is why a correctly signed token can still be revoked. Unknown emails give an empty
// string.
std::string PanelApi::issue_auth_data(const std::string& email) {
    std::lock_guard lock(mutex_);
    Account* a = state_->by_email(email);
    if (a == nullptr) return {};
    const std::string session = detail::new_uuid(*state_);
    // Sessions are added to a set, so earlier sign-ins of the account stay valid.
    state_->sessions[a->id].insert(session);
    return detail::jwt_encode(options_.jwt_key, Json{{"id", a->id}, {"session", session}});
}

void PanelApi::revoke(const std::string& email) {
    std::lock_guard lock(mutex_);
    if (Account* a = state_->by_email(email)) state_->sessions.erase(a->id);
}

// Ends the one session named in the token and leaves the account's others alone. Returns true only
// if it was still listed, so a second call with the same token gives false.
bool PanelApi::revoke_auth_data(const std::string& auth_data) {
    const auto payload = detail::jwt_decode(options_.jwt_key, auth_data);
    if (!payload || !(*payload)["id"].is_number_integer() || !(*payload)["session"].is_string()) return false;
    std::lock_guard lock(mutex_);
    auto it = state_->sessions.find((*payload)["id"].get<std::int64_t>());
    return it != state_->sessions.end() && it->second.erase((*payload)["session"].get<std::string>()) == 1;
}

// Accounts stay, but tokens issued so far fail the session check from now on.
void PanelApi::revoke_all() {
    std::lock_guard lock(mutex_);
    state_->sessions.clear();
}

void PanelApi::set_rejection_status(int status) {
    std::lock_guard lock(mutex_);
    state_->rejection_status = status;
}

std::optional<std::string> PanelApi::email_code(const std::string& email) const {
    std::lock_guard lock(mutex_);
    auto it = state_->email_codes.find(email);
    // A code counts for 300 seconds: at an age of 300 it is still returned, at 301 it is not.
    // Reading it does not use it up.
    if (it == state_->email_codes.end() || detail::now_s() - it->second.sent_at > 300) return std::nullopt;
    return it->second.code;
}

void PanelApi::set_plans(Json plans) {
    std::lock_guard lock(mutex_);
    state_->plans = std::move(plans);
}

Json PanelApi::plans() const {
    std::lock_guard lock(mutex_);
    return state_->plans;
}

void PanelApi::set_notices(Json notices) {
    std::lock_guard lock(mutex_);
    state_->notices = std::move(notices);
}

void PanelApi::set_payment_methods(Json methods) {
    std::lock_guard lock(mutex_);
    state_->payment_methods = std::move(methods);
}

void PanelApi::set_coupons(Json coupons) {
    std::lock_guard lock(mutex_);
    state_->coupons = std::move(coupons);
}

Json PanelApi::coupons() const {
    std::lock_guard lock(mutex_);
    return state_->coupons;
}

void PanelApi::set_gift_cards(Json cards) {
    std::lock_guard lock(mutex_);
    state_->gift_cards = std::move(cards);
    // The record of who used which card belongs to the old list and is dropped with it.
    state_->gift_card_users.clear();
}

void PanelApi::set_traffic_log(const std::string& email, Json rows) {
    std::lock_guard lock(mutex_);
    // Logs are stored under the account id, so the email has to be resolved first; an unknown one
    // changes nothing.
    if (Account* a = state_->by_email(email)) state_->traffic_logs[a->id] = std::move(rows);
}

void PanelApi::set_nodes(std::vector<Node> nodes) {
    std::lock_guard lock(mutex_);
    state_->nodes = std::move(nodes);
}

std::vector<Node> PanelApi::nodes() const {
    std::lock_guard lock(mutex_);
    return state_->nodes;
}

// Lists the account's orders with the highest id first. An unknown email gives an empty array, the
// same as an account without orders.
Json PanelApi::orders(const std::string& email) const {
    std::lock_guard lock(mutex_);
    const Account* a = state_->by_email(email);
    Json out = Json::array();
    if (a == nullptr) return out;
    // These pointers lead into state_->orders and stay valid because the lock is held until the
    // function returns.
    std::vector<const detail::Order*> mine;
    for (const auto& o : state_->orders)
        if (o.user_id == a->id) mine.push_back(&o);
    std::stable_sort(mine.begin(), mine.end(),
                     [](const detail::Order* x, const detail::Order* y) { return x->id > y->id; });
    for (const auto* o : mine) out.push_back(detail::order_json(*state_, *o, true));
    return out;
}

bool PanelApi::mark_paid(const std::string& trade_no) {
    std::lock_guard lock(mutex_);
    detail::Order* o = state_->order(trade_no);
    // The checks run from left to right, so complete_order is reached only for an order that
    // exists and has status 0. Otherwise the result is false, which pay_page reports as 409.
    return o != nullptr && o->status == 0 && detail::complete_order(*state_, *o);
}

Json PanelApi::invite_codes(const std::string& email) const {
    std::lock_guard lock(mutex_);
    const Account* a = state_->by_email(email);
    Json out = Json::array();
    if (a == nullptr) return out;
    for (const auto& ic : state_->invite_codes)
        if (ic.user_id == a->id) out.push_back(Json{{"id", ic.id}, {"code", ic.code}, {"status", ic.status}});
    return out;
}

std::string PanelApi::subscription_url(const std::string& email, const std::string& listener) const {
    const int port = standin_.port_of(listener);
    std::lock_guard lock(mutex_);
    const Account* a = state_->by_email(email);
    if (a == nullptr) return {};
    const std::string base = options_.subscribe_base.empty() ? "http://127.0.0.1:" + std::to_string(port)
                                                             : options_.subscribe_base;
    return detail::subscribe_url_for(*state_, *a, base);
}

std::string PanelApi::subscription_text(const std::string& email, SubscriptionFlavour flavour,
                                        const std::string& host) const {
    std::lock_guard lock(mutex_);
    const Account* a = state_->by_email(email);
    return a == nullptr ? std::string() : detail::subscription_document(*state_, *a, flavour, host);
}

// Scripted rules live in the Standin, not in PanelState, so neither this nor clear_script takes
// mutex_.
void PanelApi::script(const std::string& route, Rule rule) {
    standin_.set_rule("*", path_of(route), std::move(rule));
}

void PanelApi::clear_script(const std::string& route) {
    standin_.clear_rule("*", path_of(route));
}

// The route is the key exactly as given, and handle looks it up with the API prefix removed, so it
// must read like "/user/info". Zero or a negative delay removes the entry.
void PanelApi::set_delay(const std::string& route, int delay_ms) {
    std::lock_guard lock(mutex_);
    if (delay_ms <= 0)
        state_->delays.erase(route);
    else
        state_->delays[route] = delay_ms;
}

std::vector<RecordedRequest> PanelApi::requests(const std::string& route) const {
    return standin_.requests(path_of(route));
}

std::uint64_t PanelApi::count(const std::string& route) const {
    return standin_.count(path_of(route));
}

// Applies the members that are present: lists replace the old ones whole, while accounts are added
// or replaced one by one. Each setter locks for itself, so a request served meanwhile can see the
// block half applied.
void PanelApi::configure(const Json& block) {
    if (!block.is_object()) return;
    if (block.contains("plans")) set_plans(block["plans"]);
    if (block.contains("notices")) set_notices(block["notices"]);
    if (block.contains("payment_methods")) set_payment_methods(block["payment_methods"]);
    if (block.contains("coupons")) set_coupons(block["coupons"]);
    if (block.contains("gift_cards")) set_gift_cards(block["gift_cards"]);
    if (block.contains("rejection_status")) set_rejection_status(block.value("rejection_status", 403));
    if (block.contains("nodes")) {
        std::vector<Node> nodes;
        for (const auto& n : block["nodes"]) {
            Node node{n.value("name", std::string()), n.value("type", std::string("ss")),
                      n.value("server", std::string("127.0.0.1")), n.value("port", 0)};
            // Accepts a string or another JSON value and stores text in both cases: "50" and 50
            // both become "50".
            if (n.contains("x-delay"))
                node.x_delay =
                    n["x-delay"].is_string() ? n["x-delay"].get<std::string>() : n["x-delay"].dump();
            nodes.push_back(std::move(node));
        }
        set_nodes(std::move(nodes));
    }
    // Accounts come after the plans because add_account may read an account's traffic allowance
    // from its plan.
    for (const auto& a : block.value("accounts", Json::array())) {
        const Account stored = add_account(account_from_json(a));
        // Has to follow add_account, since the log is found through the stored account; it
        // replaces the default log made there.
        if (a.contains("traffic_log")) set_traffic_log(stored.email, a["traffic_log"]);
    }
}

std::optional<Rule> PanelApi::handle(const std::string&, const httplib::Request& req) {
    const std::string& prefix = options_.api_prefix;
    // The prefix has to end at a slash: with "/api/v1", the path "/api/v10/x" is not taken. The
    // size test comes first because the last test reads the character after the prefix.
    if (req.path.size() <= prefix.size() || req.path.compare(0, prefix.size(), prefix) != 0 ||
        req.path[prefix.size()] != '/')
        return std::nullopt;
    // The route is the path without the prefix, so "/api/v1/user/info" becomes "/user/info" under
    // "/api/v1". The user stays null until the session check finds one.
    Ctx c{req, req.path.substr(prefix.size()), Json::object(), nullptr, {}, {}};
    const Route* route = nullptr;
    bool other_method = false;
    // The subscription path comes from the options, so it is compared apart from the table, and
    // its method is not checked here.
    const bool subscribe = c.route == options_.subscribe_path;
    for (const auto& r : kRoutes) {
        if (c.route != r.path) continue;
        if (req.method == r.method)
            route = &r;
        else
            other_method = true;
    }
    if (route == nullptr && !subscribe) {
        // An unknown path is declined with nullopt, whereas a known path with the wrong method is
        // answered with 405.
        if (!other_method) return std::nullopt;
        return detail::fail("The " + req.method + " method is not supported for this route.", 405);
    }
    // Input, host and guest configuration are gathered before the lock, which keeps parsing and
    // the call to the Standin out of the locked section.
    c.input = read_input(req);
    c.host = req.get_header_value("Host");
    c.guest_config = standin_.guest_config();

    std::optional<Rule> answer;
    int delay = 0;
    {
        // Held through the handler, because c.user points into the state and handlers work on the
        // state directly.
        std::lock_guard lock(mutex_);
        PanelState& st = *state_;
        if (auto it = st.delays.find(c.route); it != st.delays.end()) delay = it->second;
        if (subscribe) {
            answer = detail::subscribe_route(st, c);
        } else if (route->kind == Route::Passport) {
            answer = detail::passport_route(st, c);
        } else {
            // The user middleware: auth_data from the input, else the raw Authorization header.
            std::string auth = c.str("auth_data").value_or(req.get_header_value("Authorization"));
            // The token has to decode with the key, carry an integer id and a string session, and
            // that session must still be listed for that id. If a condition fails, c.user stays
            // null.
            if (const auto payload = detail::jwt_decode(options_.jwt_key, auth)) {
                const Json& id = (*payload)["id"];
                const Json& session = (*payload)["session"];
                if (id.is_number_integer() && session.is_string()) {
                    auto s = st.sessions.find(id.get<std::int64_t>());
                    if (s != st.sessions.end() && s->second.count(session.get<std::string>()) != 0)
                        c.user = st.by_id(id.get<std::int64_t>());
                }
            }
            // A missing token, a revoked session and a removed account all get the same answer,
            // with the status currently set in the state.
            if (c.user == nullptr)
                answer = detail::fail("未登录或登陆已过期", st.rejection_status);
            else if (route->kind == Route::User)
                answer = detail::user_route(st, c);
            else
                answer = detail::shop_route(st, c);
        }
    }
    if (!answer) return std::nullopt;
    // The longer delay wins and they are not added: 200 from the handler and 500 from set_delay
    // give 500. It is only noted in the rule here, after the lock is released.
    answer->delay_ms = std::max(answer->delay_ms, delay);
    return answer;
}

namespace {

Rule admin_json(const Json& j, int status = 200) {
    return Rule{status, j.dump(), "application/json"};
}

// Admin endpoints of the panel, for processes that do not link the stand-in.
std::optional<Rule> panel_admin(Standin& s, PanelApi& api, const httplib::Request& req) {
    Json body = Json::object();
    if (req.method == "POST" && !req.body.empty()) {
        body = Json::parse(req.body, nullptr, false);
        // An empty body never gets here and counts as {}, so endpoints that need no input can be
        // called without one.
        if (body.is_discarded()) return admin_json({{"message", "invalid JSON"}}, 400);
    }
    const std::string& p = req.path;
    // A request parameter takes precedence over the body's member. The accounts endpoint below
    // reads the email from the body alone.
    const std::string email =
        req.has_param("email") ? req.get_param_value("email") : body.value("email", std::string());
    if (req.method == "POST" && p == "/admin/panel/accounts") {
        if (body.value("email", std::string()).empty())
            return admin_json({{"message", "email missing"}}, 400);
        const Account a = api.add_account(account_from_json(body));
        if (body.contains("traffic_log")) api.set_traffic_log(a.email, body["traffic_log"]);
        return admin_json(account_to_json(a));
    }
    if (req.method == "GET" && p == "/admin/panel/account") {
        const auto a = api.account(email);
        return a ? admin_json(account_to_json(*a)) : admin_json({{"message", "no such account"}}, 404);
    }
    if (req.method == "POST" && p == "/admin/panel/session") {
        const std::string auth = api.issue_auth_data(email);
        return auth.empty() ? admin_json({{"message", "no such account"}}, 404)
                            : admin_json({{"auth_data", auth}});
    }
    if (req.method == "POST" && p == "/admin/panel/revoke") {
        // The widest request is tested first: "all" beats "auth_data", which beats the email.
        if (body.value("all", false)) {
            api.revoke_all();
            return admin_json({{"ok", true}});
        }
        // A session that was not listed is still answered with 200, but with "ok" false.
        if (body.contains("auth_data"))
            return admin_json({{"ok", api.revoke_auth_data(body.value("auth_data", std::string()))}});
        // revoke returns nothing, so an unknown account has to be detected beforehand to be
        // answered with 404.
        if (!api.account(email)) return admin_json({{"message", "no such account"}}, 404);
        api.revoke(email);
        return admin_json({{"ok", true}});
    }
    if (req.method == "POST" && p == "/admin/panel/rejection-status") {
        api.set_rejection_status(body.value("status", 403));
        return admin_json({{"ok", true}});
    }
    if (req.method == "GET" && p == "/admin/panel/email-code") {
        const auto code = api.email_code(email);
        return code ? admin_json({{"code", *code}}) : admin_json({{"message", "no code"}}, 404);
    }
    if (req.method == "GET" && p == "/admin/panel/orders") return admin_json({{"orders", api.orders(email)}});
    if (req.method == "POST" && p == "/admin/panel/mark-paid")
        return admin_json({{"ok", api.mark_paid(body.value("trade_no", std::string()))}});
    if (req.method == "POST" && p == "/admin/panel/delay") {
        api.set_delay(body.value("route", std::string()), body.value("delay_ms", 0));
        return admin_json({{"ok", true}});
    }
    if (req.method == "GET" && p == "/admin/panel/subscribe-url") {
        const std::string listener = req.has_param("listener") ? req.get_param_value("listener") : "panel-1";
        // The listener's port is needed only to build a base address, so an unknown listener is
        // accepted when subscribe_base is set.
        if (s.port_of(listener) < 0 && api.options().subscribe_base.empty())
            return admin_json({{"message", "no such listener"}}, 404);
        const std::string url = api.subscription_url(email, listener);
        // The listener has been dealt with above, so an empty URL here stands for an unknown
        // account.
        return url.empty() ? admin_json({{"message", "no such account"}}, 404) : admin_json({{"url", url}});
    }
    if (req.method == "POST" && p == "/admin/panel/configure") {
        api.configure(body);
        return admin_json({{"ok", true}});
    }
    return std::nullopt;
}

// The stand-in payment page that checkout links point at: GET shows the order, POST pays it.
std::optional<Rule> pay_page(PanelApi& api, const httplib::Request& req) {
    const std::string trade_no = req.path.substr(std::string("/pay/").size());
    // Declines "/pay/" without a number and deeper paths such as "/pay/a/b".
    if (trade_no.empty() || trade_no.find('/') != std::string::npos) return std::nullopt;
    // The number comes from the request path, so it is escaped before it goes into either page.
    const std::string safe = html_escape(trade_no);
    if (req.method == "POST") {
        const bool paid = api.mark_paid(trade_no);
        return Rule{paid ? 200 : 409,
                    "<!doctype html><html><body><h1>" +
                        std::string(paid ? "Payment received" : "Nothing to pay") + "</h1><p>Order " + safe +
                        "</p></body></html>",
                    "text/html; charset=utf-8"};
    }
    // The form is shown without looking the order up; whether it can be paid is decided by the
    // POST. The form names no action, so the browser posts back to this same address.
    return Rule{
        200,
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Stand-in payment</title></head><body>"
        "<h1>Stand-in payment</h1><p>Order " +
            safe +
            "</p><form method=\"post\"><button id=\"pay\" "
            "type=\"submit\">Pay</button></form></body></html>",
        "text/html; charset=utf-8"};
}

}  // namespace

// The three areas and the caller share ownership, so the API outlives a caller that drops its
// pointer. It keeps a reference to the Standin, which therefore has to live at least as long as
// the API is in use.
std::shared_ptr<PanelApi> install_panel_api_area(Standin& s, PanelOptions options) {
    auto api = std::make_shared<PanelApi>(s, std::move(options));
    const std::string prefix = api->options().api_prefix + "/";
    s.add_area(prefix, [api](const std::string& listener, const httplib::Request& req) {
        return api->handle(listener, req);
    });
    s.add_area("/admin/panel/", [api, &s](const std::string&, const httplib::Request& req) {
        return panel_admin(s, *api, req);
    });
    s.add_area("/pay/",
               [api](const std::string&, const httplib::Request& req) { return pay_page(*api, req); });
    return api;
}

}  // namespace corvessa::testbed::panel
