// XOR scrambling with a repeating key: byte i is combined with key[i mod key.size()].
// Used by the log files and the application-data file; it hides text, it does not protect it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvessa::utils::scramble {

// In place; the key index starts at 0 for the first byte.
void xor_in_place(std::string& bytes, std::span<const std::uint8_t> key);
std::string xor_copy(std::string_view bytes, std::span<const std::uint8_t> key);

// 32 bytes from a secret text (SHA-256), for the keys built from brand key material.
std::array<std::uint8_t, 32> key_from_material(std::string_view material);

}  // namespace corvessa::utils::scramble
