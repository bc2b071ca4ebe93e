// Gateway clients for the account commands and discovery, on the platform gateway road: the
// HTTP client of the panel (user agent, time-out, domain mask) with the brand's client id and
// key. Failures are already JSON error strings (3003 carrying the cause's display text).
#pragma once

#include <cstdint>
#include <string>

#include "api/gateway.h"
#include "commands/auth/api_client.h"

namespace corvessa::commands::auth {

Outcome<api::gateway::GatewayClient> build_gateway_client(std::string base_url, const std::string& user_agent,
                                                          std::uint64_t timeout_secs);

}  // namespace corvessa::commands::auth
