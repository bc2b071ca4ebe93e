// The pairing session a television shows while a phone may sign it in: a six-digit code, the
// server's port and addresses, and, once paired, the token and e-mail address the phone
// delivered. Ages are measured on an injectable monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvessa::pairing {

using Clock = std::function<std::chrono::steady_clock::time_point()>;
Clock steady_clock();

inline constexpr std::chrono::seconds kSessionLifetime{300};
// Wrong codes a session takes before it is spent: a six-digit code over plain HTTP must not be
// open to guessing for the whole lifetime of the session.
inline constexpr unsigned kMaxFailedAttempts = 5;

struct PairingSession {
    std::string code;
    std::uint16_t port = 0;
    std::vector<std::string> addresses;
    std::uint64_t valid_seconds = 300;
    bool paired = false;
    std::optional<std::string> token;
    std::optional<std::string> email;
    std::chrono::steady_clock::time_point created_at{};
    unsigned failed_attempts = 0;  // never written to JSON

    std::chrono::steady_clock::duration age(std::chrono::steady_clock::time_point now) const {
        return now - created_at;
    }
    // Valid while the age is at most the lifetime (exactly 300 s is still valid) and the bound
    // on wrong codes has not been reached.
    bool valid(std::chrono::steady_clock::time_point now) const;
    // 300 minus the age in whole seconds, never below 0.
    std::uint64_t remaining_seconds(std::chrono::steady_clock::time_point now) const;
};

// {"code","port","addresses","validSeconds","paired"} then "token" and "email" only when set.
void to_json(nlohmann::ordered_json& j, const PairingSession& s);

// The session shared by the service's handle and its server thread.
struct SessionCell {
    std::mutex mutex;
    std::optional<PairingSession> session;
};

}  // namespace corvessa::pairing
