// Clocks and RFC 3339 date-times. The clock is injectable so tests can move time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace corvessa::utils::time {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The current wall-clock time; tests replace it with set_clock_for_testing.
SystemTime now();
std::int64_t now_millis();                                      // milliseconds since the Unix epoch
void set_clock_for_testing(std::function<SystemTime()> clock);  // empty function restores

enum class Fraction : std::uint8_t {
    Auto,    // none, 3, 6 or 9 digits: as many as the value needs
    Millis,  // always 3
    Micros,  // always 6
    Nanos,   // always 9
    None,    // whole seconds
};
enum class Suffix : std::uint8_t { Z, PlusZero };  // "Z" or "+00:00"

// UTC, e.g. "2026-12-17T01:02:03.123456Z".
std::string format_rfc3339(SystemTime t, Fraction fraction = Fraction::Auto, Suffix suffix = Suffix::Z);

// Accepts any offset ("Z", "z", "+08:00", "-05:30") and a fraction of 1-9 digits; "T" or "t"
// (or a space) between date and time. Failure: AppError::internal naming what is wrong.
Result<SystemTime> parse_rfc3339(std::string_view text);

// Civil date helpers.
struct Date {
    int year;
    unsigned month;
    unsigned day;
    bool operator==(const Date&) const = default;
};
Date utc_date(SystemTime t);
Date local_date(SystemTime t);

}  // namespace corvessa::utils::time
