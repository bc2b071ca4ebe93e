// UTF-8 checks for texts that come from files, the environment and path names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvessa::utils::utf8 {

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Full Unicode upper-case mapping ("ß" -> "SS"). ASCII is mapped without the locale, so that
// Turkish or Lithuanian rules never change it; runs of ill-formed bytes are kept as they are.
std::string to_upper(std::string_view text);
// Full Unicode lower-case mapping, ASCII likewise without the locale ("KELVIN SIGN" -> "k").
std::string to_lower(std::string_view text);

// A host name in its ASCII form as URLs and the proxy core carry it: non-ASCII labels in IDNA form
// ("Bücher.Example" -> "xn--bcher-kva.example"), lower case; nullopt for a name that has no such
// form (ill-formed UTF-8, a label IDNA refuses).
std::optional<std::string> hostname_to_ascii(std::string_view host);

// Whether the code point is a letter or a number of any script (so CJK names stay whole tokens).
bool is_alnum(char32_t code_point);

}  // namespace corvessa::utils::utf8
