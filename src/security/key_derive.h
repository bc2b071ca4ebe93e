// Key of the enciphered object-storage link list, formed at run time from eight seed constants.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace corvessa::security::key_derive {

namespace seeds {
std::string seed_alpha();
std::string seed_beta();
std::string seed_gamma();
std::string seed_delta();
std::string seed_epsilon();
std::string seed_zeta();
std::string seed_eta();
std::string seed_theta();
}  // namespace seeds

// The seeds concatenated in order (alpha .. theta); the first 32 bytes, zero-filled when short.
std::array<std::uint8_t, 32> derive_oss_key();

}  // namespace corvessa::security::key_derive
