// The cache warm-up after a sign-in: five background fetches (plans, invitation data, traffic
// log, payment methods, orders) whose results go into the response cache, so that the shop,
// order, invitation and traffic views open from memory. The command only starts them.
#pragma once

namespace corvessa::commands::auth {

// Starts the five fetches when credentials are stored and returns at once. A fetch that
// finishes after the cache was cleared (sign-out, rejected token) stores nothing.
void preload_user_data();

}  // namespace corvessa::commands::auth
