/*
 * Looks the secret up in the application-data metadata and, when there is none, creates and stores
 * one, all under a single lock.
 */
#include "state/controller_secret.h"

#include <openssl/rand.h>

#include <array>
#include <mutex>

#include "state/encrypted_app_data.h"
#include "utils/logger.h"

namespace corvessa::state::controller_secret {

namespace {

std::optional<std::string> fresh_secret() {
    std::array<unsigned char, 32> bytes{};
    // RAND_bytes reports success with 1; otherwise the zeroed buffer must not become a secret.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // High half first: the byte 0x3A becomes "3a".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

}  // namespace

Result<std::string> controller_secret() {
    // Two first uses at once must agree on one secret.
    static std::mutex create_mu;
    std::lock_guard lock(create_mu);
    auto& data = encrypted_app_data::ENCRYPTED_APP_DATA_MANAGER();
    // get_metadata looks only in memory, so without this load a stored secret would seem absent
    // and be replaced.
    if (Status st = data.ensure_loaded(); !st) CLOG_WARN("Failed to ensure loaded: {}", st.error().display());
    if (auto stored = data.get_metadata(kMetadataKey); stored && !stored->empty()) return *stored;

    auto secret = fresh_secret();
    if (!secret) return AppError::internal("Failed to create the controller secret: no random bytes");
    // set_metadata changes the loaded record before it saves, so after a failed save the next call
    // still finds this secret in memory.
    if (Status st = data.set_metadata(kMetadataKey, *secret); !st)
        CLOG_WARN("The controller secret could not be stored, using it for this run only: {}",
                  st.error().display());
    else
        CLOG_INFO("Created the controller secret");
    return *secret;
}

}  // namespace corvessa::state::controller_secret
