// Account lists served stale-while-revalidate from the response cache: a fresh entry is
// answered, a stale one is answered at once while one background refresh per key fetches a new
// value, stores it and announces it with "cache_updated" {"data", "key"}; only a miss waits
// for the panel.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "api/cache.h"
#include "commands/auth/api_client.h"
#include "models/v2board/invite.h"
#include "models/v2board/payment.h"
#include "models/v2board/stat.h"
#include "platform/runtime.h"
#include "utils/logger.h"

namespace corvessa::commands::auth {

namespace detail {
void log_fresh_hit(std::string_view tag);
void log_stale_hit(std::string_view tag);
// "cache_updated" with the value in the value-tree form (keys sorted).
void emit_cache_updated(const api::cache::CacheKey& key, const nlohmann::ordered_json& data);
}  // namespace detail

// The background refresh of one key: at most one per key runs (the refresh mark); the value
// is stored and announced only while the cache epoch has not moved since the fetch began.
template <class T>
void refresh_in_background(api::cache::CacheKey key, std::function<Outcome<T>()> fetch) {
    platform::runtime::spawn([key = std::move(key), fetch = std::move(fetch)]() {
        auto& cache = api::cache::API_CACHE();
        if (!cache.try_lock_refresh(key)) return;
        const std::uint64_t epoch = cache.epoch();
        Outcome<T> r = fetch();
        if (r.index() == 0) {
            const T& value = std::get<0>(r);
            if (cache.set_if_epoch(key, value, epoch) && cache.epoch() == epoch)
                detail::emit_cache_updated(key, models::v2board::record::write_sorted(value));
        }
        cache.unlock_refresh(key);
    });
}

// Serves one list: `tag` is the log tag ("[InviteInfo]"); `fetch` the panel fetcher.
template <class T>
Outcome<T> serve_stale_while_revalidate(const api::cache::CacheKey& key, std::string_view tag,
                                        std::function<Outcome<T>()> fetch) {
    auto& cache = api::cache::API_CACHE();
    if (auto hit = cache.get_stale<T>(key)) {
        if (hit->second) {
            detail::log_stale_hit(tag);
            refresh_in_background<T>(key, fetch);
        } else {
            detail::log_fresh_hit(tag);
        }
        return std::move(hit->first);
    }
    const std::uint64_t epoch = cache.epoch();
    Outcome<T> r = fetch();
    if (r.index() == 0) cache.set_if_epoch(key, std::get<0>(r), epoch);
    return r;
}

// The fetchers and the three commands.
Outcome<models::v2board::invite::InviteData> get_invite_info_internal();
Outcome<std::vector<models::v2board::stat::TrafficLog>> get_traffic_log_internal();
Outcome<std::vector<models::v2board::payment::PaymentMethod>> get_payment_methods_internal();

Outcome<models::v2board::invite::InviteData> get_invite_info();
Outcome<std::vector<models::v2board::stat::TrafficLog>> get_traffic_log();
Outcome<std::vector<models::v2board::payment::PaymentMethod>> get_payment_methods();

}  // namespace corvessa::commands::auth
