// UTF-8 checks for texts that come from files, the environment and path names.
#pragma once

#include <string>
#include <string_view>

namespace corvessa::config::utf8 {

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace corvessa::config::utf8
