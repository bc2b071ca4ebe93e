/*
 * Passes the stored login to and from the process-wide application-data manager and adds log
 * lines. CredentialManager holds no state, so its calls all act on the manager's one slot.
 */
#include "auth/credentials.h"

#include "state/encrypted_app_data.h"
#include "utils/logger.h"

namespace corvessa::auth::credentials {

using state::encrypted_app_data::ENCRYPTED_APP_DATA_MANAGER;

std::optional<AuthCredentials> CredentialManager::load() {
    CLOG_DEBUG("Loading credentials");
    // A file that cannot be loaded counts as signed out; the manager logs the warning.
    std::optional<AuthCredentials> c = ENCRYPTED_APP_DATA_MANAGER().load_credentials();
    // None is an ordinary outcome, logged at info level; the caller is not told why.
    if (!c) {
        CLOG_INFO("No credentials found");
        return std::nullopt;
    }
    CLOG_DEBUG("Credentials loaded");
    return c;
}

Status CredentialManager::save(const AuthCredentials& credentials) {
    CLOG_INFO("Saving credentials");
    return ENCRYPTED_APP_DATA_MANAGER().save_credentials(credentials);
}

Status CredentialManager::delete_credentials() {
    CLOG_DEBUG("Deleting credentials");
    return ENCRYPTED_APP_DATA_MANAGER().delete_credentials();
}

}  // namespace corvessa::auth::credentials
