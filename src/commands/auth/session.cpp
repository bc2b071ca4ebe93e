#include "commands/auth/session.h"

#include "api/cache.h"
#include "api/oss.h"
#include "auth/credentials.h"
#include "commands/auth/user_info.h"
#include "utils/logger.h"

namespace corvessa::commands::auth {

using ::corvessa::auth::credentials::CredentialManager;
using models::v2board::user::User;

std::optional<User> check_session() {
    // The store reports no failure of its own: an unreadable file reads as nothing stored.
    auto creds = CredentialManager::load();
    if (!creds) return std::nullopt;
    auto client = create_api_client_with_timeout(kCheckSessionTimeout);
    if (client.index() == 1) return std::nullopt;
    auto user = std::get<0>(client).get_full_user(creds->auth_data);
    CLOG_DEBUG("Session check: {}", user.ok());
    if (!user) return std::nullopt;
    return std::move(*user);
}

bool has_credentials() {
    return CredentialManager::load().has_value();
}

Outcome<std::nullptr_t> logout() {
    CLOG_INFO("Logging out");
    api::cache::stop_refresh_task();
    // Clearing moves the cache epoch on, so fetches still under way for this user store nothing.
    api::cache::API_CACHE().clear();
    if (Status st = CredentialManager::delete_credentials(); !st) return wrap_error(st.error());
    CLOG_INFO("Logout successful");
    return nullptr;
}

std::optional<std::string> get_current_api_url() {
    auto cfg = api::oss::get_global_api_config();
    if (!cfg) return std::nullopt;
    return cfg->first;
}

bool get_user_refresh_status() {
    return api::cache::REFRESH_TASK().is_running();
}

void start_user_refresh() {
    api::cache::start_user_info_refresh_task(&user_refresh_step);
}

}  // namespace corvessa::commands::auth
