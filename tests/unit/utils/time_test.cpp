/*
 * Exercises conversion between nanosecond time points and RFC 3339 text, and the replaceable clock
 * behind now(). The conversion tests run tables through the formatter, the parser or both, using
 * at_ns() and parsed() to build time points. The clock tests change process-wide state, namely the
 * injected clock and the TZ variable, so each puts back what it changed before the next test runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "utils/time.h"

namespace t = corvessa::utils::time;
using std::chrono::nanoseconds;

namespace {

t::SystemTime at_ns(std::int64_t ns) {
    return t::SystemTime(nanoseconds(ns));
}

// A parse failure is recorded without stopping the test; the caller then gets the epoch, so its
// own comparison usually fails as well.
t::SystemTime parsed(std::string_view text) {
    auto r = t::parse_rfc3339(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : t::SystemTime{};
}

// Restores the system clock on scope exit, so an injected clock cannot leak into later tests even
// if the test returns early.
struct ClockGuard {
    ~ClockGuard() { t::set_clock_for_testing({}); }
};

}  // namespace

TEST(Rfc3339, FormatsFractionDigitsAsAsked) {
    // 2026-12-17T01:02:03Z plus a fraction.
    const std::int64_t base = 1797469323LL * 1'000'000'000;
    struct Case {
        std::int64_t extra_ns;
        t::Fraction fraction;
        t::Suffix suffix;
        const char* expected;
    };
    // Auto picks the shortest of 0, 3, 6 or 9 digits that loses nothing: 100'000'000 ns gives
    // .100, while 1 ns needs all nine. The fixed widths cut digits off and never round up, so
    // .999999999 as Millis stays within the same second.
    const Case cases[] = {
        {0, t::Fraction::Auto, t::Suffix::Z, "2026-12-17T01:02:03Z"},
        {123'000'000, t::Fraction::Auto, t::Suffix::Z, "2026-12-17T01:02:03.123Z"},
        {123'456'000, t::Fraction::Auto, t::Suffix::Z, "2026-12-17T01:02:03.123456Z"},
        {123'456'789, t::Fraction::Auto, t::Suffix::Z, "2026-12-17T01:02:03.123456789Z"},
        {1, t::Fraction::Auto, t::Suffix::Z, "2026-12-17T01:02:03.000000001Z"},
        {100'000'000, t::Fraction::Auto, t::Suffix::PlusZero, "2026-12-17T01:02:03.100+00:00"},
        {0, t::Fraction::Millis, t::Suffix::Z, "2026-12-17T01:02:03.000Z"},
        {999'999'999, t::Fraction::Millis, t::Suffix::Z, "2026-12-17T01:02:03.999Z"},  // truncated
        {123'456'789, t::Fraction::Micros, t::Suffix::PlusZero, "2026-12-17T01:02:03.123456+00:00"},
        {5, t::Fraction::Nanos, t::Suffix::Z, "2026-12-17T01:02:03.000000005Z"},
        {123'456'789, t::Fraction::None, t::Suffix::Z, "2026-12-17T01:02:03Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t::format_rfc3339(at_ns(base + c.extra_ns), c.fraction, c.suffix), c.expected);
    }
}

TEST(Rfc3339, CalendarEdges) {
    struct Case {
        std::int64_t seconds;
        const char* expected;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},          {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},   // leap day of a 400-year leap year
        {4107456000, "2100-02-28T00:00:00Z"},  // 2100 is no leap year...
        {4107542400, "2100-03-01T00:00:00Z"},  // ...so March follows February 28
        {1767225599, "2025-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        // The largest row, 4107542400 s, becomes about 4.1e18 ns and still fits a signed 64-bit
        // count, whose limit is about 9.2e18.
        const auto tp = at_ns(c.seconds * 1'000'000'000);
        EXPECT_EQ(t::format_rfc3339(tp), c.expected);
        EXPECT_EQ(parsed(c.expected), tp) << c.expected;
    }
    // Before the epoch the fraction still counts forward from the whole second below.
    EXPECT_EQ(t::format_rfc3339(at_ns(-1)), "1969-12-31T23:59:59.999999999Z");
}

TEST(Rfc3339, ParsesOffsetsAndFractions) {
    struct Case {
        const char* input;
        const char* utc;  // formatted back with Auto digits and "Z"
    };
    // The offset is subtracted to reach UTC: 08:00 at +08:00 is 00:00Z, and 19:00 at -05:00 is
    // midnight of the next day.
    const Case cases[] = {
        {"2026-01-02T08:00:00+08:00", "2026-01-02T00:00:00Z"},
        {"2026-01-01T19:00:00-05:00", "2026-01-02T00:00:00Z"},
        {"2026-01-02T05:30:00+05:30", "2026-01-02T00:00:00Z"},
        {"2026-01-02T00:00:00-00:00", "2026-01-02T00:00:00Z"},
        {"2026-01-02t00:00:00z", "2026-01-02T00:00:00Z"},
        {"2026-01-02 00:00:00Z", "2026-01-02T00:00:00Z"},
        {"2026-01-02T00:00:00.5Z", "2026-01-02T00:00:00.500Z"},
        {"2026-01-02T00:00:00.1234Z", "2026-01-02T00:00:00.123400Z"},
        {"2026-01-02T00:00:00.123456789+01:00", "2026-01-01T23:00:00.123456789Z"},
        {"2024-02-29T23:59:59.999-00:01", "2024-03-01T00:00:59.999Z"},  // offset crosses the month
        {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00Z"},          // ...and the year
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t::format_rfc3339(parsed(c.input)), c.utc) << c.input;
    }
}

TEST(Rfc3339, RoundTripsEveryFractionWidth) {
    // The negative value lies 1 ns before a whole second, so its text is
    // 1969-12-31T23:59:58.999999999; the last one is the final nanosecond of 2099.
    const std::int64_t values[] = {0,
                                   1,
                                   999,
                                   1'000'000,
                                   123'456'000,
                                   1'700'000'000'123'456'789LL,
                                   -1'000'000'001LL,
                                   4'102'444'799'999'999'999LL};
    // Auto and Nanos keep all nanoseconds. The shorter fixed widths drop digits and could not
    // return the same value.
    const t::Fraction fractions[] = {t::Fraction::Auto, t::Fraction::Nanos};
    const t::Suffix suffixes[] = {t::Suffix::Z, t::Suffix::PlusZero};
    for (auto ns : values)
        for (auto f : fractions)
            for (auto s : suffixes) {
                const auto text = t::format_rfc3339(at_ns(ns), f, s);
                EXPECT_EQ(parsed(text), at_ns(ns)) << text;
            }
}

TEST(Rfc3339, RejectsMalformedText) {
    const char* bad[] = {
        "",
        "2026-01-02",            // no time
        "2026-01-02T00:00:00",   // no offset
        "2026-1-02T00:00:00Z",   // short month
        "2026-13-01T00:00:00Z",  // month 13
        "2026-02-29T00:00:00Z",  // not a leap year
        "2026-04-31T00:00:00Z",  // April has 30 days
        "2026-01-00T00:00:00Z",
        "2026-01-02T24:00:00Z",
        "2026-01-02T00:60:00Z",
        "2026-01-02T00:00:61Z",
        "2026-01-02T00:00:00.Z",            // empty fraction
        "2026-01-02T00:00:00.1234567891Z",  // ten digits
        "2026-01-02T00:00:00+0800",         // offset without colon
        "2026-01-02T00:00:00+24:00",
        "2026-01-02T00:00:00+08:60",
        "2026-01-02T00:00:00Z ",  // trailing text
        "2026-01-02X00:00:00Z",
        "9999-12-31T23:59:59Z",  // beyond the nanosecond clock
        "+2026-01-02T00:00:00Z",
    };
    for (const char* text : bad) {
        auto r = t::parse_rfc3339(text);
        EXPECT_FALSE(r.ok()) << text;
        // error() is read only after a failure, since the EXPECT above lets the loop go on when a
        // text is wrongly accepted.
        if (!r.ok()) {
            EXPECT_EQ(r.error().kind(), corvessa::AppError::Kind::Internal);
        }
    }
}

TEST(Clock, InjectedClockAndRestore) {
    ClockGuard guard;
    const auto fixed = parsed("2026-03-04T05:06:07.089Z");
    // The lambda holds its own copy of the time, so the clock does not depend on this local
    // variable.
    t::set_clock_for_testing([fixed] { return fixed; });
    EXPECT_EQ(t::now(), fixed);
    EXPECT_EQ(t::now_millis(), 1772600767089);
    // The extra parentheses stop the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(t::utc_date(t::now()), (t::Date{2026, 3, 4}));

    // An empty function brings the system clock back. The two readings are taken at slightly
    // different moments, hence the tolerance below.
    t::set_clock_for_testing({});
    const auto real = std::chrono::system_clock::now();
    EXPECT_LT(std::chrono::abs(t::now() - real), std::chrono::seconds(5));
}

// Four threads call now() without pause while this one keeps replacing the clock. A data race
// would show as a crash or in a thread sanitizer, not in a compared value.
TEST(Clock, SwappingWhileOtherThreadsReadIsSafe) {
    ClockGuard guard;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<long> reads{0};
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                (void)t::now();
                reads.fetch_add(1);
            }
        });
    // Continues past 2000 swaps until 1000 reads are counted, so reads and swaps overlap even if
    // the threads start late.
    for (int i = 0; i < 2000 || reads.load() < 1000; ++i) {
        const auto v = at_ns(i);
        t::set_clock_for_testing([v] { return v; });
        // Every third round goes straight back to the system clock, so readers also meet the
        // change between injected and real time.
        if (i % 3 == 0) t::set_clock_for_testing({});
    }
    // Must come before the joins, because the readers loop until they see it.
    stop = true;
    for (auto& th : readers) th.join();
    EXPECT_GT(reads.load(), 0);
}

TEST(Clock, UtcAndLocalDates) {
    // 23:30 UTC on New Year's Eve is already January 1 east of Greenwich.
    const auto tp = parsed("2025-12-31T23:30:00Z");
    EXPECT_EQ(t::utc_date(tp), (t::Date{2025, 12, 31}));

    const char* old_tz = std::getenv("TZ");
    // setenv may invalidate the pointer from getenv, so the text is copied now; afterwards old_tz
    // only tells whether TZ was set.
    const std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "UTC-8", 1);  // POSIX sign: eight hours east
    // Makes the C library pick up the new TZ. Local time is now 07:30 on January 1; with the
    // western zone below it is 15:30 on December 31.
    tzset();
    EXPECT_EQ(t::local_date(tp), (t::Date{2026, 1, 1}));
    setenv("TZ", "UTC+8", 1);
    tzset();
    EXPECT_EQ(t::local_date(tp), (t::Date{2025, 12, 31}));
    // An unset TZ and an empty one can select different zones, so the variable is removed if it
    // was not there before.
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
