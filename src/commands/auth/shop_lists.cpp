/*
 * Both lists share two templates: fetch_list asks the panel through a member-function pointer, and
 * serve puts the cache in front of it. The public functions only pair a cache key with its fetch,
 * so a new list needs both.
 */
#include "commands/auth/shop_lists.h"

#include <functional>

#include "commands/auth/lists.h"

namespace corvessa::commands::auth {

using api::cache::API_CACHE;
using api::cache::CacheKey;
using models::v2board::order::OrderDetail;
using models::v2board::plan::Plan;

namespace {

// Stale-while-revalidate without log lines of its own (the cache logs its reads and stores).
template <class T>
Outcome<T> serve(const CacheKey& key, Outcome<T> (*fetch)()) {
    auto& cache = API_CACHE();
    if (auto hit = cache.get_stale<T>(key)) {
        if (hit->second) refresh_in_background<T>(key, std::function<Outcome<T>()>(fetch));
        return std::move(hit->first);
    }
    // A list fetched for a session that ended meanwhile is answered but not kept.
    const std::uint64_t epoch = cache.epoch();
    // The epoch must be read before this call. Read afterwards, it would already match a cache
    // cleared during the fetch, and the ended session's list would be stored.
    Outcome<T> r = fetch();
    // Index 0 is the list, index 1 an error string; an error is returned uncached, so it never
    // takes the place of a list.
    if (r.index() == 0) cache.set_if_epoch(key, std::get<0>(r), epoch);
    return r;
}

template <class T>
Outcome<T> fetch_list(Result<T> (api::v2board::V2BoardClient::*op)(std::string_view) const) {
    auto creds = require_credentials();
    if (creds.index() == 1) return std::get<1>(std::move(creds));
    auto client = create_api_client();
    if (client.index() == 1) return std::get<1>(std::move(client));
    return handle_api_error((std::get<0>(client).*op)(std::get<0>(creds).auth_data));
}

}  // namespace

Outcome<std::vector<Plan>> fetch_plans_internal() {
    return fetch_list(&api::v2board::V2BoardClient::fetch_plans);
}

Outcome<std::vector<OrderDetail>> fetch_orders_internal() {
    return fetch_list(&api::v2board::V2BoardClient::fetch_orders);
}

Outcome<std::vector<Plan>> fetch_plans() {
    return serve<std::vector<Plan>>(CacheKey::plans(), &fetch_plans_internal);
}

Outcome<std::vector<OrderDetail>> fetch_orders() {
    return serve<std::vector<OrderDetail>>(CacheKey::orders(), &fetch_orders_internal);
}

}  // namespace corvessa::commands::auth
