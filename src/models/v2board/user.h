// Account data of the panel (v2board): the signed-in user as the front end sees it, and the
// stored login.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/v2board/record.h"

namespace corvessa::models::v2board::user {

// The stored login: the panel's token, the value sent as the authorisation header of the
// panel's user calls, and when it was stored (seconds since the Unix epoch).
struct AuthCredentials {
    std::string token;
    std::string auth_data;
    std::int64_t saved_at = 0;

    bool operator==(const AuthCredentials&) const = default;
};

// The user record, assembled from two panel answers (api::v2board::V2BoardClient::get_full_user).
// 14 fields, written in this order under these keys.
struct User {
    std::string email;
    std::int64_t transfer_enable = 0;
    std::int64_t upload_traffic = 0;    // also read from "u"
    std::int64_t download_traffic = 0;  // also read from "d"
    std::optional<std::int64_t> expired_at;
    std::optional<std::int64_t> plan_id;
    std::optional<std::int64_t> balance;
    std::optional<std::int64_t> commission_balance;
    std::string uuid;
    bool banned = false;
    std::optional<std::string> subscribe_token;
    std::optional<std::string> subscribe_url;
    std::optional<std::int64_t> reset_day;
    std::optional<std::string> plan_name;

    bool operator==(const User&) const = default;
};

void to_json(nlohmann::ordered_json& j, const User& u);

}  // namespace corvessa::models::v2board::user

namespace corvessa::models::v2board::record {
template <>
struct Codec<user::User> {
    static user::User read(const Json& v);
};
}  // namespace corvessa::models::v2board::record
