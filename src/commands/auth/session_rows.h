// Command rows of the account commands on the road from sign-in to a working subscription:
// sign-in and registration, the session, the subscription download and file, the cache
// warm-up, orders and the cached shop lists.
#pragma once

#include <vector>

#include "commands/command.h"

namespace corvessa::commands::auth::session {
// login, register, send_email_verify, reset_password, check_session, has_credentials, logout,
// get_current_api_url, get_user_refresh_status, start_user_refresh,
// fetch_and_save_subscription, get_subscription_path, check_subscription_exists,
// delete_subscription_file, load_subscription, preload_user_data, save_order,
// get_order_detail, fetch_plans, fetch_orders
std::vector<CommandRow> rows();
}  // namespace corvessa::commands::auth::session
