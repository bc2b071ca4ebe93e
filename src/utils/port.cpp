/*
 * Turns decimal text into a port number; at most five digits reach the loop, so the 32-bit
 * accumulator peaks at 99999 before the check against 65535.
 */
#include "utils/port.h"

namespace corvessa::utils::port {

std::optional<std::uint16_t> parse_port(std::string_view s, bool allow_plus_sign) {
    if (allow_plus_sign && !s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.size() > 5) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

}  // namespace corvessa::utils::port
