// Strict RFC 4648 Base64 (standard alphabet, "=" padding). The decoder refuses whitespace,
// line breaks, missing or misplaced padding and non-zero trailing bits.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace corvessa::utils::base64 {

std::string encode(std::string_view bytes);

// Failure: AppError::internal with a reason such as "invalid character at offset 12".
Result<std::string> decode(std::string_view text);

}  // namespace corvessa::utils::base64
