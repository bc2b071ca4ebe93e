/*
 * Judges a pairing session's age against its fixed lifetime and writes its JSON form; the time
 * checks take the current time from the caller, so they read no clock themselves.
 */
#include "pairing/session.h"

namespace corvessa::pairing {

Clock steady_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

bool PairingSession::valid(std::chrono::steady_clock::time_point now) const {
    return age(now) <= kSessionLifetime && failed_attempts < kMaxFailedAttempts;
}

std::uint64_t PairingSession::remaining_seconds(std::chrono::steady_clock::time_point now) const {
    // The cast drops fractions: at an age of 299.9 s whole is 299 and 1 is left, while at exactly
    // 300 s the result is 0 although valid() can still hold.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(age(now)).count();
    const auto left = static_cast<std::int64_t>(kSessionLifetime.count()) - whole;
    return left > 0 ? static_cast<std::uint64_t>(left) : 0;
}

void to_json(nlohmann::ordered_json& j, const PairingSession& s) {
    j = nlohmann::ordered_json::object();
    j["code"] = s.code;
    j["port"] = s.port;
    j["addresses"] = s.addresses;
    j["validSeconds"] = s.valid_seconds;
    j["paired"] = s.paired;
    if (s.token) j["token"] = *s.token;
    if (s.email) j["email"] = *s.email;
}

}  // namespace corvessa::pairing
