// What every account command shares: the selected API configuration, building a panel client,
// loading the stored credentials, the handling of a rejected token and the 3003 wrapping.
// Failures here are already JSON error strings (the text a command rejects with).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/v2board/client.h"
#include "models/v2board/user.h"
#include "utils/error.h"

namespace corvessa::commands::auth {

// A value or the JSON error string a command rejects with.
template <class T>
using Outcome = std::variant<T, std::string>;

inline constexpr std::uint64_t kDefaultClientTimeout = 15;
inline constexpr std::uint64_t kCheckSessionTimeout = 10;
inline constexpr std::uint64_t kSubscriptionLookupTimeout = 30;

// (API base, API path), or the 3003 "E_API_NOT_INIT" error string.
Outcome<std::pair<std::string, std::string>> get_api_config();
// A client with the API user agent and the time-out; the error string of get_api_config
// unchanged, or 3003 carrying the HTTP client builder's display text. While discovery has
// chosen a platform gateway the client sends through it, with `gateway_user_agent` when given.
Outcome<api::v2board::V2BoardClient> create_api_client_with_timeout(
    std::uint64_t timeout_secs, const std::optional<std::string>& gateway_user_agent = std::nullopt);
Outcome<api::v2board::V2BoardClient> create_api_client();

// The stored credentials, or the 3003 "未登录" error string.
Outcome<models::v2board::user::AuthCredentials> require_credentials();

// "[{context}] error: {display}", then "[{context}] source[{i}]: {text}" per cause.
void log_app_error_chain(std::string_view context, const AppError& error);

// The token-expiry handling: 4005 -> warning, API_CACHE cleared (epoch moves on), refresh task
// stopped, "session_expired" {"reason":"token_expired"} when an application handle is set, then
// the 4005 error string. Any other error: logged as a chain under "API", its own error string.
std::string handle_api_error(const AppError& error);
template <class T>
Outcome<T> handle_api_error(Result<T>&& r) {
    if (r.ok()) return std::move(r).value();
    return handle_api_error(r.error());
}

// The text a 3003 wrapping carries for an inner error: its display text, followed by what the
// inner error carries (the panel's own message, the HTTP client's error) when the display text
// leaves that out, so that the user-facing "message" still shows it.
std::string wrapped_detail(const AppError& inner);
// The JSON error string of a new 3003 wrapping `inner`; the panel's own words of a refusal stay
// its user-facing message.
std::string wrap_error(const AppError& inner);
// The JSON error string of a new 3003 carrying `text` (e.g. another error string).
std::string wrap_text(std::string text);

// Emits through the application handle when one is set; a failure is ignored.
void emit_event(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace corvessa::commands::auth
