#include "commands/auth/warmup.h"

#include <cstdint>
#include <string_view>

#include "api/cache.h"
#include "auth/credentials.h"
#include "commands/auth/lists.h"
#include "commands/auth/shop_lists.h"
#include "platform/runtime.h"
#include "utils/logger.h"

namespace corvessa::commands::auth {

using api::cache::API_CACHE;
using api::cache::CacheKey;

namespace {

template <class T>
std::size_t item_count(const std::vector<T>& list) {
    return list.size();
}

// One warm-up fetch: `loaded` is written with the number of items for lists.
template <class T>
void spawn_preload(CacheKey key, Outcome<T> (*fetch)(), std::string_view loading, std::string_view loaded,
                   std::uint64_t epoch) {
    platform::runtime::spawn([key = std::move(key), fetch, loading, loaded, epoch]() {
        CLOG_DEBUG("{}", loading);
        Outcome<T> r = fetch();
        if (r.index() == 1) return;  // the fetcher has logged (and ended the session on a rejected token)
        const T& value = std::get<0>(r);
        if (!API_CACHE().set_if_epoch(key, value, epoch)) return;  // signed out meanwhile
        if constexpr (requires { item_count(value); }) {
            CLOG_INFO("{} ({} items)", loaded, item_count(value));
        } else {
            CLOG_INFO("{}", loaded);
        }
    });
}

}  // namespace

void preload_user_data() {
    CLOG_INFO("[Preload] Starting user data preload...");
    if (!::corvessa::auth::credentials::CredentialManager::load()) {
        CLOG_WARN("[Preload] Not logged in, skipping");
        return;
    }
    // Taken before any fetch starts: a clear after this point drops every result of this run.
    const std::uint64_t epoch = API_CACHE().epoch();
    spawn_preload(CacheKey::plans(), &fetch_plans_internal, "[Preload] Loading plans...",
                  "[Preload] Plans loaded", epoch);
    spawn_preload(CacheKey::invite_info(), &get_invite_info_internal, "[Preload] Loading invite info...",
                  "[Preload] Invite info loaded", epoch);
    spawn_preload(CacheKey::traffic_log(), &get_traffic_log_internal, "[Preload] Loading traffic log...",
                  "[Preload] Traffic log loaded", epoch);
    spawn_preload(CacheKey::payment_methods(), &get_payment_methods_internal,
                  "[Preload] Loading payment methods...", "[Preload] Payment methods loaded", epoch);
    spawn_preload(CacheKey::orders(), &fetch_orders_internal, "[Preload] Loading orders...",
                  "[Preload] Orders loaded", epoch);
    CLOG_INFO("[Preload] Preload tasks spawned");
}

}  // namespace corvessa::commands::auth
