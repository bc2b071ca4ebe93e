/*
 * Answers from the response cache when it holds a list, and otherwise asks the panel with the
 * stored credentials and caches the list only if the call succeeded.
 */
#include "commands/auth/notices.h"

#include "api/cache.h"

namespace corvessa::commands::auth {

using api::cache::API_CACHE;
using api::cache::CacheKey;
using models::v2board::notice::Notice;

Outcome<std::vector<Notice>> get_notices() {
    if (auto hit = API_CACHE().get<std::vector<Notice>>(CacheKey::notices())) return std::move(*hit);
    auto creds = require_credentials();
    if (creds.index() == 1) return std::get<1>(std::move(creds));
    auto client = create_api_client_with_timeout(kDefaultClientTimeout);
    if (client.index() == 1) return std::get<1>(std::move(client));
    // Taken before the request: a logout that clears the cache meanwhile moves the epoch on, and
    // this list is then not stored.
    const std::uint64_t epoch = API_CACHE().epoch();
    auto list = handle_api_error(std::get<0>(client).get_notices(std::get<0>(creds).auth_data));
    if (list.index() == 0) API_CACHE().set_if_epoch(CacheKey::notices(), std::get<0>(list), epoch);
    return list;
}

}  // namespace corvessa::commands::auth
