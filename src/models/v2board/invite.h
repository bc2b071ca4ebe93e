// The user's invitation codes and commission figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/v2board/record.h"

namespace corvessa::models::v2board::invite {

// The optional members keep "not given" apart from 0, while the plain integers start at 0 and
// cannot show the difference.
struct InviteCode {
    std::optional<std::int64_t> id;
    std::int64_t user_id = 0;  // required
    std::string code;          // required
    std::int64_t status = 0;
    std::optional<std::int64_t> pv;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const InviteCode&) const = default;
};

// Every figure optional on reading (0), always written as an object with five keys.
struct InviteStat {
    std::int64_t registered_users = 0;
    std::int64_t valid_commission = 0;
    std::int64_t pending_commission = 0;
    std::int64_t commission_rate = 0;
    std::int64_t available_commission = 0;

    bool operator==(const InviteStat&) const = default;
};

// Equality compares the codes in sequence, so the same codes in another order make two unequal
// records.
struct InviteData {
    std::vector<InviteCode> codes;  // required
    InviteStat stat;                // required

    bool operator==(const InviteData&) const = default;
};

// These overloads sit in the records' own namespace so that nlohmann finds them by
// argument-dependent lookup. They take ordered_json, which keeps insertion order, and so do not
// serve a plain nlohmann::json target.
void to_json(nlohmann::ordered_json& j, const InviteCode& c);
void to_json(nlohmann::ordered_json& j, const InviteStat& s);
void to_json(nlohmann::ordered_json& j, const InviteData& d);

}  // namespace corvessa::models::v2board::invite

namespace corvessa::models::v2board::record {
// Specializations must be declared in the namespace of the Codec template and be visible before
// their first use, so code that reads these records has to include this header.
template <>
struct Codec<invite::InviteCode> {
    static invite::InviteCode read(const Json& v);
};
template <>
struct Codec<invite::InviteStat> {
    static invite::InviteStat read(const Json& v);
};
template <>
struct Codec<invite::InviteData> {
    static invite::InviteData read(const Json& v);
};
}  // namespace corvessa::models::v2board::record
