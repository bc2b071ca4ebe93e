/*
 * Builds a gateway client in two steps: first the HTTP client with its time-out and user agent,
 * then the gateway client that takes ownership of it. A failure in either step ends the build and
 * comes back as an error string the caller can return unchanged.
 */
#include "commands/auth/gateway_client.h"

#include <chrono>

#include "constants.h"
#include "utils/domain_mask.h"

namespace corvessa::commands::auth {

Outcome<api::gateway::GatewayClient> build_gateway_client(std::string base_url, const std::string& user_agent,
                                                          std::uint64_t timeout_secs) {
    auto http = utils::domain_mask::build_http_client(std::chrono::seconds(timeout_secs), user_agent);
    if (!http) return AppError::internal(http.error().display()).to_json_string();
    auto client =
        api::gateway::GatewayClient::new_with_client(std::move(base_url), constants::gateway_client_id(),
                                                     constants::gateway_key(), std::move(http).value());
    if (!client) return AppError::internal(client.error().display()).to_json_string();
    return std::move(client).value();
}

}  // namespace corvessa::commands::auth
