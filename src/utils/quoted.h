// Texts as quoted literals for log lines and debug forms.
#pragma once

#include <string>
#include <string_view>

namespace corvessa::utils {

// `s` in double quotes with quotes, backslashes and control characters escaped ("\n", "\0",
// "\u{1b}"), so a value holding a quote or a line break can neither end the literal early nor
// start a new log line. Other bytes are kept as they are.
std::string quoted(std::string_view s);

}  // namespace corvessa::utils
