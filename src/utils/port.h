// Port numbers written as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvessa::utils::port {

// "8080" parses; so does "+8080" when a leading plus sign is allowed (the form YAML's integer
// rules accept). Blanks, other signs, anything but decimal digits and values past 65535 do not.
std::optional<std::uint16_t> parse_port(std::string_view text, bool allow_plus_sign = false);

}  // namespace corvessa::utils::port
