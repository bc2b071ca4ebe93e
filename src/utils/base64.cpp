/*
 * Converts between bytes and Base64 text in groups of three bytes and four characters. encode
 * packs each group into 24 bits and looks up four 6-bit values in kAlphabet; decode reverses this
 * through kTable, built from the same alphabet at compile time. decode checks the length first,
 * then each character, the padding and the unused bits, and returns at the first failure without
 * partial output.
 */
#include "utils/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace corvessa::utils::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real values end at 63, so this marker cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

// The inverse of kAlphabet, indexed by byte value. "=" keeps the invalid marker, which is why
// decode tests for it before using the table.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string encode(std::string_view bytes) {
    // Sized once and written through a pointer: the log writer encodes every line, so this
    // is on a hot path.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char* o = out.data();
    // Read as unsigned so that bytes from 0x80 up are not sign-extended into the neighbouring
    // bits.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills two characters, the missing bits being zero: "M" (0x4D) gives 19 and 16,
        // hence "TQ==".
        const std::uint32_t v = std::uint32_t{p[i]} << 16;
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (rest == 2) {
        // Two bytes are 16 bits and need three characters, the last carrying two zero bits: "Ma"
        // gives "TWE=".
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = '=';
    }
    return out;
}

Result<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        // Name the first offending character if there is one, so the message is useful.
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // "=" is passed over here, so a text such as "TQ=" is reported for its length.
            if (c != '=' && kTable[c] == kInvalid)
                return AppError::internal(fmt::format("invalid character at offset {}", i));
        }
        return AppError::internal(fmt::format("invalid length {} (not a multiple of 4)", text.size()));
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint8_t v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c == '=') {
                // Padding only in the last quantum, only in its last two places, and only as a run
                // reaching the end.
                if (!last || k < 2)
                    return AppError::internal(fmt::format("misplaced padding at offset {}", i + k));
                ++pad;
                v[k] = 0;
                continue;
            }
            // A character after "=" is blamed on the "=" before it: "TQ=A" fails at offset 2.
            if (pad > 0) return AppError::internal(fmt::format("misplaced padding at offset {}", i + k - 1));
            v[k] = kTable[c];
            if (v[k] == kInvalid)
                return AppError::internal(fmt::format("invalid character at offset {}", i + k));
        }
        const std::uint32_t n =
            (std::uint32_t{v[0]} << 18) | (std::uint32_t{v[1]} << 12) | (std::uint32_t{v[2]} << 6) | v[3];
        // With two pads only the top two bits of v[1] are used. "TR==" has 17 there, whose low
        // four bits are not zero, so it is refused and "TQ==" stays the one spelling of "M".
        if (pad == 2 && (v[1] & 0x0F) != 0)
            return AppError::internal(fmt::format("non-zero trailing bits at offset {}", i + 1));
        if (pad == 1 && (v[2] & 0x03) != 0)
            return AppError::internal(fmt::format("non-zero trailing bits at offset {}", i + 2));
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        // No pad yields three bytes, one pad two, and two pads one.
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

}  // namespace corvessa::utils::base64
