// The panel's notices, cached for 300 seconds.
#pragma once

#include <vector>

#include "commands/auth/api_client.h"
#include "models/v2board/notice.h"

namespace corvessa::commands::auth {

// Every notice in the panel's order; an unusable answer is an empty list (cached too).
Outcome<std::vector<models::v2board::notice::Notice>> get_notices();

}  // namespace corvessa::commands::auth
