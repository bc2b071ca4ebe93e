// Signing in, registering, e-mail verification codes and password reset: the panel's
// "/passport/" endpoints, sent without Authorization. login and register store the credentials
// the panel hands out and answer the signed-in user; every failure is a 3003 error string
// wrapping its cause.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api/v2board/client.h"
#include "commands/auth/api_client.h"
#include "models/v2board/user.h"

namespace corvessa::commands::auth {

// The panel operations of the four commands. They log the request and refusal lines; their
// refusals are 4004 carrying the panel's message or the default text.
namespace passport {
Result<api::v2board::LoginResult> login(const api::v2board::V2BoardClient& client, std::string_view email,
                                        std::string_view password);
Result<api::v2board::LoginResult> register_account(const api::v2board::V2BoardClient& client,
                                                   std::string_view email, std::string_view password,
                                                   std::string_view email_code,
                                                   std::optional<std::string_view> invite_code);
Status reset_password(const api::v2board::V2BoardClient& client, std::string_view email,
                      std::string_view password, std::string_view email_code);
Status send_email_verify(const api::v2board::V2BoardClient& client, std::string_view email);
}  // namespace passport

Outcome<models::v2board::user::User> login(const std::string& email, const std::string& password);
Outcome<models::v2board::user::User> register_user(const std::string& email, const std::string& password,
                                                   const std::string& email_code,
                                                   const std::optional<std::string>& invite_code);
Outcome<std::nullptr_t> reset_password(const std::string& email, const std::string& password,
                                       const std::string& email_code);
Outcome<std::nullptr_t> send_email_verify(const std::string& email);

}  // namespace corvessa::commands::auth
