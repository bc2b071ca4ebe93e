/*
 * Fetches three account lists from the panel and serves them through the response cache. Each
 * command passes its cache key, log tag and fetcher to serve_stale_while_revalidate, which runs
 * the fetcher on a miss or in a background refresh. The fetchers share sign_in_start but differ on
 * failure: traffic log and payment methods go through handle_api_error, which can end the session,
 * while invite info only wraps the error.
 */
#include "commands/auth/lists.h"

#include "models/v2board/lenient.h"

namespace corvessa::commands::auth {

using api::cache::CacheKey;
using api::v2board::Method;
using api::v2board::V2BoardClient;
using models::v2board::invite::InviteCode;
using models::v2board::invite::InviteData;
using models::v2board::payment::PaymentMethod;
using models::v2board::stat::TrafficLog;

namespace detail {

void log_fresh_hit(std::string_view tag) {
    CLOG_DEBUG("{} Using fresh cached data", tag);
}

void log_stale_hit(std::string_view tag) {
    CLOG_DEBUG("{} Cache stale, background refresh", tag);
}

void emit_cache_updated(const CacheKey& key, const nlohmann::ordered_json& data) {
    // ordered_json keeps insertion order, so "data" goes in before "key" to have the payload's own
    // keys sorted as well.
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["data"] = data;
    payload["key"] = std::string(key.as_str());
    emit_event("cache_updated", payload);
}

}  // namespace detail

namespace {

// The common start of a signed-in call: credentials, then the client.
struct SignedIn {
    models::v2board::user::AuthCredentials creds;
    V2BoardClient client;
};
// Credentials are checked before the client is built, so a signed-out user gets the sign-in error
// even when the API configuration is missing too.
Outcome<SignedIn> sign_in_start() {
    auto creds = require_credentials();
    if (creds.index() == 1) return std::get<1>(std::move(creds));
    auto client = create_api_client();
    if (client.index() == 1) return std::get<1>(std::move(client));
    return SignedIn{std::get<0>(std::move(creds)), std::get<0>(std::move(client))};
}

}  // namespace

// --- fetchers ---

Outcome<InviteData> get_invite_info_internal() {
    auto start = sign_in_start();
    if (start.index() == 1) return std::get<1>(std::move(start));
    // Refers into `start`, which therefore has to stay in place until the request is done.
    const SignedIn& s = std::get<0>(start);
    auto r = s.client.request_json(
        Method::Get, "/user/invite/fetch",
        V2BoardClient::request_headers(s.creds.auth_data, std::nullopt, std::nullopt), std::nullopt);
    if (!r) return wrap_error(r.error());
    const auto& body = r->body;
    // The test for "data" also guards the const lookup below, which requires the key to exist. A
    // 200 reply with {"data": null} is usable and yields an empty InviteData, which is then cached
    // like any other value.
    const bool usable = r->status >= 200 && r->status <= 299 && body.is_object() && body.contains("data");
    if (!usable) {
        // Every refusal alike, 401 included: this fetch never ends the session.
        return wrap_error(api::v2board::refusal_4003(V2BoardClient::refusal_text(*r, "获取邀请信息失败")));
    }
    InviteData out;
    const auto& data = body["data"];
    if (!data.is_object()) return out;
    if (auto codes = data.find("codes"); codes != data.end()) {
        auto list = models::v2board::record::read_value<std::vector<InviteCode>>(*codes);
        if (list) out.codes = std::move(*list);  // one bad code empties the whole list
    }
    // The figures are known by position only, so a shorter array leaves the defaults in place and
    // extra elements are ignored. [3, 120, 40, 10, 80] gives 3 registered users and 80 available
    // commission; an element that cannot be read becomes 0 without affecting the others.
    if (auto stat = data.find("stat"); stat != data.end() && stat->is_array() && stat->size() >= 5) {
        auto figure = [&](std::size_t i) { return models::v2board::whole_i64((*stat)[i]).value_or(0); };
        out.stat.registered_users = figure(0);
        out.stat.valid_commission = figure(1);
        out.stat.pending_commission = figure(2);
        out.stat.commission_rate = figure(3);
        out.stat.available_commission = figure(4);
    }
    return out;
}

Outcome<std::vector<TrafficLog>> get_traffic_log_internal() {
    auto start = sign_in_start();
    if (start.index() == 1) return std::get<1>(std::move(start));
    const SignedIn& s = std::get<0>(start);
    auto r = handle_api_error(s.client.get_traffic_log(s.creds.auth_data));
    // The finished error string goes inside a new 3003, so an expired token shows 3003 as its
    // outer code here, although the session was already ended.
    if (r.index() == 1) return wrap_text(std::get<1>(std::move(r)));
    return r;
}

Outcome<std::vector<PaymentMethod>> get_payment_methods_internal() {
    auto start = sign_in_start();
    if (start.index() == 1) return std::get<1>(std::move(start));
    const SignedIn& s = std::get<0>(start);
    // Unlike the traffic log, the error string is not wrapped again, so an expired token reaches
    // the caller as 4005.
    return handle_api_error(s.client.get_payment_methods(s.creds.auth_data));
}

// --- commands ---

Outcome<InviteData> get_invite_info() {
    // A cache hit is answered before the fetcher runs, so it needs neither credentials nor a
    // client.
    return serve_stale_while_revalidate<InviteData>(CacheKey::invite_info(), "[InviteInfo]",
                                                    &get_invite_info_internal);
}

Outcome<std::vector<TrafficLog>> get_traffic_log() {
    return serve_stale_while_revalidate<std::vector<TrafficLog>>(CacheKey::traffic_log(), "[TrafficLog]",
                                                                 &get_traffic_log_internal);
}

Outcome<std::vector<PaymentMethod>> get_payment_methods() {
    return serve_stale_while_revalidate<std::vector<PaymentMethod>>(
        CacheKey::payment_methods(), "[PaymentMethods]", &get_payment_methods_internal);
}

}  // namespace corvessa::commands::auth
