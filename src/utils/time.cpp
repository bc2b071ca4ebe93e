/*
 * Supplies the current time and converts between nanosecond timestamps, RFC 3339 text and calendar
 * dates. Formatting and utc_date split a timestamp by floor division and hand the day count to
 * civil_from_days; parsing checks each field and goes the other way through days_from_civil. now()
 * reads a replaceable clock, held by a shared pointer under a mutex, with an atomic flag in front
 * of it.
 */
#include "utils/time.h"

#include <atomic>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace corvessa::utils::time {

namespace {

// The override is read on every log line, so the common path (no override) is one atomic load.
std::atomic<bool> g_has_override{false};
std::mutex g_clock_mutex;
std::shared_ptr<const std::function<SystemTime()>> g_clock;  // guarded by g_clock_mutex

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Howard Hinnant's civil-date algorithms (proleptic Gregorian calendar).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which makes the leap day the
    // last day of its counted year.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first: year -1 gives (-1 -
    // 399) / 400 = -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day within the year that starts on 1 March: that day gives (0 + 2) / 5 + 1 - 1 = 0, and 29
    // February gives 337 + 29 - 1 = 365.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and day 0 of era 0 lies 719468 days before 1970-01-01. For
    // 2000-03-01 the era is 5 and doe is 0, so the result is 730485 - 719468 = 11017.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the same eras and March-based years.
constexpr Date civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this
    // gives 145999 / 365 = 399; without the final term it would be 146000 / 365 = 400, one year
    // too far.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March: 9 becomes 12 (December) and 10 becomes 1 (January), where the
    // calendar year below also steps up by one.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Date{static_cast<int>(y + (m <= 2)), m, d};
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);

constexpr bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Needs m in 1 to 12, as it indexes the table with m - 1.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Rounds toward minus infinity where plain division rounds toward zero, so times before 1970 fall
// into the right second and day: -1 ns is in second -1, not second 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Reads exactly `n` ASCII digits at `pos`; advances `pos`.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t n, unsigned& out) {
    // A failed read leaves both pos and out untouched.
    if (pos + n > s.size()) return false;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    out = v;
    pos += n;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

AppError bad(std::string_view text, std::string_view what) {
    return AppError::internal(fmt::format("invalid RFC 3339 date-time \"{}\": {}", text, what));
}

}  // namespace

SystemTime now() {
    if (g_has_override.load(std::memory_order_acquire)) {
        std::shared_ptr<const std::function<SystemTime()>> clock;
        {
            std::lock_guard lock(g_clock_mutex);
            // The copied pointer keeps the function alive if the clock is replaced during the
            // call. It is null when the override was removed after the flag was read, and the
            // system clock then answers.
            clock = g_clock;
        }
        // Called outside the lock: a test clock may itself take locks or read the time.
        if (clock && *clock) return (*clock)();
    }
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::int64_t now_millis() {
    const auto ns = now().time_since_epoch().count();
    return floor_div(ns, 1'000'000);
}

void set_clock_for_testing(std::function<SystemTime()> clock) {
    std::lock_guard lock(g_clock_mutex);
    if (clock) {
        g_clock = std::make_shared<const std::function<SystemTime()>>(std::move(clock));
        g_has_override.store(true, std::memory_order_release);
    } else {
        // The flag goes down before the pointer is dropped, the reverse of the order used when
        // setting a clock.
        g_has_override.store(false, std::memory_order_release);
        g_clock.reset();
    }
}

std::string format_rfc3339(SystemTime t, Fraction fraction, Suffix suffix) {
    const std::int64_t ns_total = t.time_since_epoch().count();
    const std::int64_t secs = floor_div(ns_total, kNanosPerSecond);
    // Floor division keeps the remainder between 0 and 999,999,999 even for negative times, so the
    // unsigned cast holds. One nanosecond before the epoch prints as
    // 1969-12-31T23:59:59.999999999Z.
    const auto nanos = static_cast<std::uint32_t>(ns_total - secs * kNanosPerSecond);
    const std::int64_t days = floor_div(secs, kSecondsPerDay);
    const auto sod = static_cast<unsigned>(secs - days * kSecondsPerDay);
    const Date d = civil_from_days(days);

    int digits = 0;
    switch (fraction) {
        case Fraction::None:
            digits = 0;
            break;
        case Fraction::Millis:
            digits = 3;
            break;
        case Fraction::Micros:
            digits = 6;
            break;
        case Fraction::Nanos:
            digits = 9;
            break;
        case Fraction::Auto:
            // Picks the shortest width that loses nothing: 120,000,000 ns gives .120, 1,000 ns
            // gives .000001 and 1,500 ns needs .000001500.
            digits = nanos == 0 ? 0 : nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
            break;
    }

    fmt::memory_buffer buf;
    fmt::format_to(std::back_inserter(buf), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", d.year, d.month, d.day,
                   sod / 3600, sod / 60 % 60, sod % 60);
    // Truncation, not rounding: a rounded fraction could carry into the seconds and beyond.
    if (digits == 3) fmt::format_to(std::back_inserter(buf), ".{:03}", nanos / 1'000'000);
    if (digits == 6) fmt::format_to(std::back_inserter(buf), ".{:06}", nanos / 1'000);
    if (digits == 9) fmt::format_to(std::back_inserter(buf), ".{:09}", nanos);
    const std::string_view tail = suffix == Suffix::Z ? "Z" : "+00:00";
    buf.append(tail.data(), tail.data() + tail.size());
    return fmt::to_string(buf);
}

Result<SystemTime> parse_rfc3339(std::string_view text) {
    std::size_t pos = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') || !read_digits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !read_digits(text, pos, 2, day))
        return bad(text, "expected a date YYYY-MM-DD");
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' '))
        return bad(text, "expected 'T' between date and time");
    ++pos;
    if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') || !read_digits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !read_digits(text, pos, 2, second))
        return bad(text, "expected a time HH:MM:SS");
    if (month < 1 || month > 12) return bad(text, "month out of range");
    // Relies on the month check just above, because days_in_month does not test its argument.
    if (day < 1 || day > days_in_month(year, month)) return bad(text, "day out of range");
    if (hour > 23) return bad(text, "hour out of range");
    if (minute > 59) return bad(text, "minute out of range");
    // A leap second written as :60 is refused as well.
    if (second > 59) return bad(text, "second out of range");

    std::int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t n = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // A tenth digit is an error rather than being dropped, which also keeps nanos below
            // one second.
            if (n == 9) return bad(text, "more than 9 fraction digits");
            nanos = nanos * 10 + (text[pos] - '0');
            ++pos;
            ++n;
        }
        if (n == 0) return bad(text, "empty fraction");
        // Scales a short fraction to nanoseconds: ".5" has one digit and becomes 500,000,000.
        for (; n < 9; ++n) nanos *= 10;
    }

    std::int64_t offset_seconds = 0;
    if (pos >= text.size()) return bad(text, "missing time zone offset");
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        const bool negative = text[pos] == '-';
        ++pos;
        unsigned oh = 0, om = 0;
        if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') || !read_digits(text, pos, 2, om))
            return bad(text, "expected an offset +HH:MM");
        if (oh > 23 || om > 59) return bad(text, "offset out of range");
        offset_seconds = (static_cast<std::int64_t>(oh) * 60 + om) * 60;
        if (negative) offset_seconds = -offset_seconds;
    } else {
        return bad(text, "expected 'Z' or an offset");
    }
    if (pos != text.size()) return bad(text, "unexpected text after the offset");

    // Local time is UTC plus the offset, so the offset is subtracted: 01:00+08:00 becomes 17:00
    // UTC on the day before, with the day change falling out of the arithmetic.
    const std::int64_t secs = days_from_civil(year, month, day) * kSecondsPerDay +
                              static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second - offset_seconds;
    // The nanosecond clock spans roughly 1677-2262.
    constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
    // The limit stays a full second inside the 64-bit range, so the multiplication and the added
    // fraction below cannot overflow.
    if (secs > kMaxSecs || secs < -kMaxSecs) return bad(text, "out of the representable range");
    return SystemTime(std::chrono::nanoseconds(secs * kNanosPerSecond + nanos));
}

Date utc_date(SystemTime t) {
    const std::int64_t secs = floor_div(t.time_since_epoch().count(), kNanosPerSecond);
    return civil_from_days(floor_div(secs, kSecondsPerDay));
}

Date local_date(SystemTime t) {
    const std::time_t secs =
        static_cast<std::time_t>(floor_div(t.time_since_epoch().count(), kNanosPerSecond));
    std::tm tm{};
    // When the time cannot be converted, the UTC date stands in, so the caller still gets a date.
    if (localtime_r(&secs, &tm) == nullptr) return utc_date(t);
    return Date{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
}

}  // namespace corvessa::utils::time
