// What the core says when it gives up: the message of one of its output lines that reports an
// error, so that a start it refuses can tell the user why.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvessa::core::error_line {

// The message of a line the core writes at level error or fatal
// (time="…" level=fatal msg="Parse config error: …" gives Parse config error: …), or a
// standard-error line of a Go panic ("panic: …"), at most 500 bytes; nothing for other lines.
std::optional<std::string> core_error_message(std::string_view line, bool from_stderr);

}  // namespace corvessa::core::error_line
