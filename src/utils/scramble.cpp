#include "utils/scramble.h"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

namespace corvessa::utils::scramble {

void xor_in_place(std::string& bytes, std::span<const std::uint8_t> key) {
    if (key.empty()) return;
    const std::size_t n = key.size();
    std::size_t k = 0;
    for (char& c : bytes) {
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ key[k]);
        if (++k == n) k = 0;
    }
}

std::string xor_copy(std::string_view bytes, std::span<const std::uint8_t> key) {
    std::string out(bytes);
    xor_in_place(out, key);
    return out;
}

std::array<std::uint8_t, 32> key_from_material(std::string_view material) {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    // One-shot digest; SHA-256 from the default provider cannot fail short of memory exhaustion,
    // and a zero key would silently change every scrambled file, so treat failure as fatal.
    if (EVP_Digest(material.data(), material.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
        len != out.size())
        std::abort();
    return out;
}

}  // namespace corvessa::utils::scramble
