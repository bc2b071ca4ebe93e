// Turning a downloaded body into text: the charset the Content-Type names (UTF-8 when it names
// none or one this system does not know), a byte-order mark taking precedence, and every byte
// sequence that does not decode replaced by U+FFFD. The result is always valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvessa::commands::auth {

// The "charset" parameter of a Content-Type value, unquoted and lower-cased; none when absent.
std::optional<std::string> charset_of(std::string_view content_type);

// UTF-8 with each ill-formed sequence (its longest valid prefix) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The body as UTF-8 text, decoded by the charset of `content_type`.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace corvessa::commands::auth
