// The stored login: the credentials slot of the application-data record, kept by the
// process-wide application-data manager and written (scrambled) with the rest of the record.
// No log line of this module carries the token or the authorisation value.
#pragma once

#include <optional>

#include "models/v2board/user.h"
#include "utils/error.h"

namespace corvessa::auth::credentials {

using models::v2board::user::AuthCredentials;

class CredentialManager {
public:
    // The stored record, or none (also when the application-data file cannot be read).
    static std::optional<AuthCredentials> load();
    // Loads the file first (its failure is the result, nothing stored), replaces the slot and
    // writes the file; after a failed write memory already holds the new record.
    static Status save(const AuthCredentials& credentials);
    // Empties the slot and writes the file.
    static Status delete_credentials();
};

}  // namespace corvessa::auth::credentials
