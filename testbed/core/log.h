// Output lines in the form the real core writes when its standard output is not a terminal:
//   time="2025-01-02T15:04:05.123456789+01:00" level=info msg="..."
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvessa::testbed::core {

enum class LogLevel { Debug, Info, Warning, Error, Silent };

// "debug", "info", "warning", "error", "silent" in any letter case.
std::optional<LogLevel> parse_log_level(std::string_view text);
std::string_view log_level_name(LogLevel level);

void set_log_level(LogLevel level);
void log_line(LogLevel level, std::string_view message);  // dropped below the current level
void log_fatal(std::string_view message);                 // always written

// Local time in Go's RFC3339Nano form: trailing zeros of the fraction dropped, "Z" for UTC.
std::string rfc3339_nano(std::chrono::system_clock::time_point t);

}  // namespace corvessa::testbed::core
