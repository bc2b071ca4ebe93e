// The plan and order lists of the shop, served from the response cache: a fresh entry is the
// answer, a stale one is answered at once while one background refresh per key fetches the
// list, stores it and announces it with "cache_updated"; only a missing entry waits for the
// panel.
#pragma once

#include <vector>

#include "commands/auth/api_client.h"
#include "models/v2board/order.h"
#include "models/v2board/plan.h"

namespace corvessa::commands::auth {

// The panel fetches (stored credentials, a 15-second client, the status map; a rejected token
// ends the session through handle_api_error).
Outcome<std::vector<models::v2board::plan::Plan>> fetch_plans_internal();
Outcome<std::vector<models::v2board::order::OrderDetail>> fetch_orders_internal();

Outcome<std::vector<models::v2board::plan::Plan>> fetch_plans();
Outcome<std::vector<models::v2board::order::OrderDetail>> fetch_orders();

}  // namespace corvessa::commands::auth
