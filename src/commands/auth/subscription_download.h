// The subscription download: the signed-in user's record from the panel, its subscription link
// (moved onto the domain mask's host while a mask is on), the document fetched with the
// subscription user agent and no Authorization, stored whole as the subscription file, then the
// core's runtime configuration rebuilt from it. One attempt; callers retry.
#pragma once

#include <chrono>

#include "commands/auth/api_client.h"
#include "models/v2board/user.h"

namespace corvessa::commands::auth {

inline constexpr std::chrono::seconds kSubscriptionDownloadTimeout{30};

Outcome<models::v2board::user::User> fetch_and_save_subscription();

}  // namespace corvessa::commands::auth
