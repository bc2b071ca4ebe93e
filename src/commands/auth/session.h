// The session around the stored sign-in: asking the panel whether it still works, whether one is
// stored, signing out, the selected panel address and the one-minute user refresh switch.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "commands/auth/api_client.h"
#include "models/v2board/user.h"

namespace corvessa::commands::auth {

// The signed-in user, or none when nothing is stored, no client can be built or the panel
// refuses (a rejected token included: nothing is cleared and no event is emitted).
std::optional<models::v2board::user::User> check_session();
bool has_credentials();
// Stops the refresh, clears the response cache, deletes the credentials.
Outcome<std::nullptr_t> logout();
// The selected API base exactly as stored, or none before discovery.
std::optional<std::string> get_current_api_url();
bool get_user_refresh_status();
// Switches the one-minute refresh on (a second start while on only logs).
void start_user_refresh();

}  // namespace corvessa::commands::auth
