// Start-up discovery commands: `init_oss_config` finds the panel's API address and answers the
// display settings the page needs; `get_oss_config` and `clear_oss_cache` reach the
// object-storage configuration and its cache.
#pragma once

#include <vector>

#include "commands/command.h"
#include "models/config.h"
#include "utils/error.h"

namespace corvessa::api::oss {
struct ApiSelection;
}

namespace corvessa::commands::config::oss {

// The answer of init_oss_config, thirteen keys in their fixed order.
Json oss_init_result(const api::oss::ApiSelection& selection, const models::config::V2bConfig& v2b);

Result<Json> init_oss_config();

// Starts the discovery on the pool as the process starts, so that its network round trips
// overlap the web view's own start-up. The page's first `init_oss_config` takes this run's
// answer, waiting for it if it still runs; an answer older than 30 seconds is not taken. Every
// later call discovers afresh (a retry after a failure among them).
void begin_early_discovery();
// The command's body: the early run's answer when there is one to take, else a new discovery.
Result<Json> init_oss_config_command();
Result<Json> get_oss_config();
Status clear_oss_cache();

std::vector<CommandRow> rows();

}  // namespace corvessa::commands::config::oss
