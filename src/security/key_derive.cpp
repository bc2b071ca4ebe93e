/*
 * Joins eight strings from the constants in a fixed order and takes the front of the result as a
 * 32-byte key. The seed functions only forward, so changing a string's length or the order shifts
 * the bytes that follow.
 */
#include "security/key_derive.h"

#include <algorithm>

#include "constants.h"

namespace corvessa::security::key_derive {

namespace seeds {
std::string seed_alpha() {
    return constants::oss_seed_alpha();
}
std::string seed_beta() {
    return constants::oss_seed_beta();
}
std::string seed_gamma() {
    return constants::oss_seed_gamma();
}
std::string seed_delta() {
    return constants::oss_seed_delta();
}
std::string seed_epsilon() {
    return constants::oss_seed_epsilon();
}
std::string seed_zeta() {
    return constants::oss_seed_zeta();
}
std::string seed_eta() {
    return constants::oss_seed_eta();
}
std::string seed_theta() {
    return constants::oss_seed_theta();
}
}  // namespace seeds

std::array<std::uint8_t, 32> derive_oss_key() {
    std::string material = seeds::seed_alpha() + seeds::seed_beta() + seeds::seed_gamma() +
                           seeds::seed_delta() + seeds::seed_epsilon() + seeds::seed_zeta() +
                           seeds::seed_eta() + seeds::seed_theta();
    // Starts zeroed, so 20 bytes of material would fill key[0] to key[19] and leave the other
    // twelve at 0.
    std::array<std::uint8_t, 32> key{};
    const std::size_t n = std::min<std::size_t>(material.size(), key.size());
    std::copy_n(reinterpret_cast<const std::uint8_t*>(material.data()), n, key.begin());
    // Overwrites the joined copy before its memory is released.
    std::fill(material.begin(), material.end(), '\0');
    return key;
}

}  // namespace corvessa::security::key_derive
