#include "commands/auth/user_info.h"

#include <mutex>
#include <optional>

#include "api/cache.h"
#include "models/v2board/record.h"
#include "platform/windows.h"
#include "utils/logger.h"

namespace corvessa::commands::auth {

using api::cache::API_CACHE;
using api::cache::CacheKey;
using models::v2board::user::User;

namespace {

// The lookup behind get_user_info; `epoch_at_start` tells whether the cache was cleared
// (logout, rejected token) while the panel was asked.
Outcome<User> fetch_user(std::uint64_t& epoch_at_start) {
    if (auto hit = API_CACHE().get<User>(CacheKey::user_info())) return std::move(*hit);
    auto creds = require_credentials();
    if (creds.index() == 1) return std::get<1>(std::move(creds));
    auto client = create_api_client_with_timeout(kDefaultClientTimeout);
    if (client.index() == 1) return std::get<1>(std::move(client));
    epoch_at_start = API_CACHE().epoch();
    auto user = handle_api_error(std::get<0>(client).get_full_user(std::get<0>(creds).auth_data));
    if (user.index() == 1) return user;
    // A user fetched for a session that has ended since must not be kept for the next one.
    API_CACHE().set_if_epoch(CacheKey::user_info(), std::get<0>(user), epoch_at_start);
    return user;
}

// The newest refreshed record not sent yet, with the cache epoch it was fetched in. While the
// main window is hidden nobody sees the page redraw the account, and every event wakes the web
// process for a few hundred milliseconds of work; so the record waits for the window.
struct WaitingUpdate {
    nlohmann::ordered_json record;
    std::uint64_t epoch = 0;
};
std::mutex g_waiting_mu;
std::optional<WaitingUpdate> g_waiting;

void send_user_update(nlohmann::ordered_json record, std::uint64_t epoch) {
    if (platform::main_window_visible()) {
        emit_event("user_info_updated", record);
        return;
    }
    {
        std::lock_guard lock(g_waiting_mu);
        g_waiting = WaitingUpdate{std::move(record), epoch};
    }
    // The window may have shown while the record was put aside.
    if (platform::main_window_visible()) send_waiting_user_update();
}

}  // namespace

void send_waiting_user_update() {
    std::optional<WaitingUpdate> waiting;
    {
        std::lock_guard lock(g_waiting_mu);
        waiting.swap(g_waiting);
    }
    if (waiting && API_CACHE().epoch() == waiting->epoch) emit_event("user_info_updated", waiting->record);
}

Outcome<User> get_user_info() {
    std::uint64_t epoch = 0;
    return fetch_user(epoch);
}

Outcome<User> refresh_user_info() {
    API_CACHE().invalidate(CacheKey::user_info());
    return get_user_info();
}

Outcome<std::nullptr_t> invalidate_cache(std::string_view key) {
    if (key == "all") {
        API_CACHE().clear();
        return nullptr;
    }
    if (auto k = CacheKey::from_text(key)) {
        API_CACHE().invalidate(*k);
        return nullptr;
    }
    return AppError::internal("未知缓存键: " + std::string(key)).to_json_string();
}

std::optional<std::string> user_refresh_step() {
    std::uint64_t epoch = API_CACHE().epoch();
    auto user = fetch_user(epoch);
    if (user.index() == 1) {
        std::string err = std::get<1>(std::move(user));
        CLOG_WARN("[UserRefresh] Failed to refresh user info: {}", err);
        return err;
    }
    // After a logout the previous user's record is not pushed to the page.
    if (API_CACHE().epoch() == epoch)
        send_user_update(models::v2board::record::write_value(std::get<0>(user)), epoch);
    CLOG_DEBUG("[UserRefresh] User info refreshed");
    return std::nullopt;
}

}  // namespace corvessa::commands::auth
