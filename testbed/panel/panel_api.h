// The stand-in panel API: the user API of a v2board panel (accounts, sessions, user and
// subscription info, notices, plans, orders, coupons, gift cards, invitations, traffic log,
// payment methods) and the subscription link, answering in the real panel's forms on every
// listener of a Standin under the API prefix ("/api/v1" by default).
//
// Sign-in issues an `auth_data` (an HS256 JWT {id, session}) and a 32-hex subscribe `token`.
// Signed-in routes take `auth_data` from the query or body parameter of that name, else the raw
// Authorization header (no scheme word: "Bearer x" is refused, as the real panel refuses it).
// A missing, forged or revoked value is answered with the rejection status (403 by default, as
// the real panel answers; 401 behind set_rejection_status) and {"message":"未登录或登陆已过期"}.
//
// Business errors are HTTP 500 {"message": "<text>"}, validation errors 422 with "errors", as
// the real panel (Laravel 8) answers. Everything is kept in memory; nothing is written to disk.
//
// Usage from a test that links corvessa_panel_standin:
//   Standin s;
//   auto panel = install_panel_api_area(s);          // default catalogue, no accounts yet
//   s.add_http_listener("panel", 0);
//   panel->add_account({.email = "a@b.test", .password = "password123"});
//   panel->revoke("a@b.test");                         // every session of the account ends
//   panel->script("/user/info", Rule{500, "<html>", "text/html"});   // scripted answer
//   s.requests("/api/v1/user/info")                    // what was sent, raw
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin.h"

namespace corvessa::testbed::panel {

namespace detail {
struct PanelState;
}

struct PanelOptions {
    std::string api_prefix = "/api/v1";
    // Display name of the service (file name of the subscription's content-disposition).
    std::string app_name = "Valdorin";
    // Path of the subscription link under the API prefix.
    std::string subscribe_path = "/client/subscribe";
    // Base of the subscription link, such as "http://127.0.0.1:18095"; empty: the scheme and
    // Host of the request that asked for the user's subscribe info (the panel's own address).
    std::string subscribe_base{};
    // Status of a rejected auth_data: 403 (what a real panel sends) or 401 (the other form the
    // client takes for an ended session).
    int rejection_status = 403;
    // The gift-card route exists only in the client's documents, not in the real panel.
    bool gift_cards = true;
    // HS256 key of the auth_data tokens.
    std::string jwt_key = "valdorin-standin-panel-key";
};

// One user of the panel. Zero/empty fields of an account given to add_account are filled in.
struct Account {
    std::int64_t id = 0;
    std::string email{};
    std::string password{};
    std::string token{};  // subscribe token, 32 hex digits
    std::string uuid{};
    std::optional<std::int64_t> plan_id{};
    std::int64_t transfer_enable = 0;  // bytes; 0 with a plan_id: the plan's allowance
    std::int64_t u = 0;
    std::int64_t d = 0;
    std::optional<std::int64_t> expired_at{};  // unix seconds; none = never expires
    std::int64_t balance = 0;                  // cents
    std::int64_t commission_balance = 0;       // cents
    std::optional<std::int64_t> commission_rate{};
    std::optional<std::int64_t> invite_user_id{};
    int banned = 0;
    int is_admin = 0;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> last_login_at{};
};

// A node of the subscription. Type is one of "ss", "vmess", "trojan", "vless".
struct Node {
    std::string name{};  // such as "🇯🇵 Japan 01"
    std::string type{};
    std::string server = "127.0.0.1";
    int port = 0;
    std::string x_delay{};  // the stand-in core's scripted delay ("120", "timeout"); empty: none
};

// Which document a subscription request gets (chosen as the real panel does: the `flag`
// query parameter, else the User-Agent, lower-cased: "meta" -> ClashMeta YAML, else "clash" ->
// Clash YAML, else General: Base64 of share links, without subscription-userinfo).
enum class SubscriptionFlavour { ClashMeta, Clash, General };

class PanelApi {
public:
    PanelApi(Standin& standin, PanelOptions options);
    PanelApi(const PanelApi&) = delete;
    PanelApi& operator=(const PanelApi&) = delete;

    const PanelOptions& options() const { return options_; }
    // The API prefix joined with a route such as "/user/info".
    std::string path_of(const std::string& route) const { return options_.api_prefix + route; }

    // --- accounts and sessions ---
    Account add_account(Account a);  // replaces an account of the same e-mail
    std::optional<Account> account(const std::string& email) const;
    bool update_account(const std::string& email, const std::function<void(Account&)>& change);
    // A fresh session for the account, as a sign-in would give it; empty for an unknown e-mail.
    std::string issue_auth_data(const std::string& email);
    // Ends every session of the account (the next signed-in request is rejected).
    void revoke(const std::string& email);
    // Ends the one session of this auth_data; false when it was not a live session.
    bool revoke_auth_data(const std::string& auth_data);
    void revoke_all();
    void set_rejection_status(int status);
    // The verification code last mailed to the address (sendEmailVerify), while valid.
    std::optional<std::string> email_code(const std::string& email) const;

    // --- catalogue, as JSON in the panel's own forms (see README.md) ---
    void set_plans(Json plans);
    Json plans() const;
    void set_notices(Json notices);
    void set_payment_methods(Json methods);
    void set_coupons(Json coupons);
    Json coupons() const;
    // Gift cards: [{"code", "type" (1 balance cents, 2 days, 3 GB), "value", "limit_use"}].
    void set_gift_cards(Json cards);
    // Traffic log rows of one account: [{"u", "d", "record_at", "server_rate"}].
    void set_traffic_log(const std::string& email, Json rows);
    void set_nodes(std::vector<Node> nodes);
    std::vector<Node> nodes() const;

    // --- orders and invitations ---
    // The account's orders, newest first, in the detail form (with id, user_id and plan).
    Json orders(const std::string& email) const;
    // Completes a pending order as a payment callback would; false when there is none.
    bool mark_paid(const std::string& trade_no);
    Json invite_codes(const std::string& email) const;

    // --- subscription ---
    // The link the panel gives the account, for a listener of the Standin (its 127.0.0.1 port).
    std::string subscription_url(const std::string& email, const std::string& listener) const;
    // The document served for the account (the same text the link answers).
    std::string subscription_text(const std::string& email, SubscriptionFlavour flavour,
                                  const std::string& host = "127.0.0.1") const;

    // --- scripting ---
    // A scripted answer for a route on every listener (the Standin's rules under the prefix).
    void script(const std::string& route, Rule rule);
    void clear_script(const std::string& route);
    // The real answer of a route, held back by `delay_ms` (0 removes the delay).
    void set_delay(const std::string& route, int delay_ms);
    // Requests and their count for a route (under the prefix), every listener together.
    std::vector<RecordedRequest> requests(const std::string& route) const;
    std::uint64_t count(const std::string& route) const;

    // Applies a configuration block: {"accounts": [...], "plans": [...], "notices": [...],
    // "payment_methods": [...], "coupons": [...], "gift_cards": [...], "nodes": [...],
    // "rejection_status": 401}. The demo set-up's "panel" member has this form.
    void configure(const Json& block);

    // Answers a request under the prefix (the area handler); nullopt for unknown routes.
    std::optional<Rule> handle(const std::string& listener, const httplib::Request& req);

    ~PanelApi();

private:
    Standin& standin_;
    PanelOptions options_;
    mutable std::mutex mutex_;
    std::unique_ptr<detail::PanelState> state_;
};

// Installs the panel API on every listener of the Standin (with the default catalogue: plans,
// payment methods, coupons, gift cards, notices, nodes in several countries) and its admin
// endpoints under /admin/panel/. The Standin keeps the area alive; so does the returned pointer.
std::shared_ptr<PanelApi> install_panel_api_area(Standin& s, PanelOptions options = {});

// JSON forms shared by main.cpp and the admin endpoints.
Account account_from_json(const Json& j);
Json account_to_json(const Account& a);

}  // namespace corvessa::testbed::panel
