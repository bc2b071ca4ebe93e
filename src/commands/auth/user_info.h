// The signed-in user's record and the response-cache commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/auth/api_client.h"
#include "models/v2board/user.h"

namespace corvessa::commands::auth {

// The cached user while fresh, else fetched (get_full_user, 15 s) and stored. Failures go
// through handle_api_error. A fetch that finishes after the cache was cleared (logout) is
// returned but not stored.
Outcome<models::v2board::user::User> get_user_info();
// Drops the cached user, then get_user_info.
Outcome<models::v2board::user::User> refresh_user_info();
// "all" or one of the seven text keys; else 3003 "未知缓存键: {key}".
Outcome<std::nullptr_t> invalidate_cache(std::string_view key);

// The step of the one-minute refresh loop (api::cache::start_user_info_refresh_task): fetches
// the user and emits "user_info_updated" with it, unless the cache was cleared meanwhile. While
// the main window is hidden the newest record waits instead and goes out when the window shows
// (send_waiting_user_update). None on success, else the error text.
std::optional<std::string> user_refresh_step();
// Sends the record a refresh kept back while the main window was hidden, unless the cache was
// cleared (a sign-out) since; nothing when none waits.
void send_waiting_user_update();

}  // namespace corvessa::commands::auth
