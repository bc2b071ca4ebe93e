// Account data of the panel (v2board).
#pragma once

#include <cstdint>
#include <string>

namespace corvessa::models::v2board::user {

// The stored login: the panel's token, the value sent as the authorisation header of the
// panel's user calls, and when it was stored (seconds since the Unix epoch).
struct AuthCredentials {
    std::string token;
    std::string auth_data;
    std::int64_t saved_at = 0;

    bool operator==(const AuthCredentials&) const = default;
};

}  // namespace corvessa::models::v2board::user
