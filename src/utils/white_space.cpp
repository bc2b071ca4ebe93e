#include "utils/white_space.h"

#include <cstdint>

namespace corvessa::utils::white_space {

namespace {

bool is_space_code_point(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length in bytes of the white-space character starting at `i`, or 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return is_space_code_point(b0) ? 1 : 0;
    std::size_t len = 0;
    std::uint32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        c = b0 & 0x0F;
    } else {
        return 0;  // four-byte characters hold no white space; stray bytes are not space
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // An overlong form is no character at all, so never white space.
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800)) return 0;
    return is_space_code_point(c) ? len : 0;
}

// Length of the white-space character ending just before `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len)
        if (space_at(s, end - len) == len) return len;
    return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t n = space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    std::size_t start = 0;
    while (i < text.size()) {
        const std::size_t n = space_at(text, i);
        if (n == 0) {
            ++i;
            continue;
        }
        if (i > start) out.push_back(text.substr(start, i - start));
        i += n;
        start = i;
    }
    if (text.size() > start) out.push_back(text.substr(start));
    return out;
}

}  // namespace corvessa::utils::white_space
