/*
 * Formats log lines and writes them to standard output, and holds the process-wide log level. A
 * message passes the level filter in log_line(), or skips it through log_fatal(), and both end in
 * write(), which stamps, quotes and flushes it. The level is atomic and the output has its own
 * mutex, so threads can log and change the level at the same time.
 */
#include "log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace corvessa::testbed::core {

namespace {

std::atomic<LogLevel> g_level{LogLevel::Info};
std::mutex g_out_mutex;

// Escapes what would break the quoted field or split the line: a"b becomes "a\"b" with its outer
// quotes. Other bytes pass unchanged.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

void write(std::string_view level_word, std::string_view message) {
    std::string line =
        fmt::format("time=\"{}\" level={} msg={}\n", rfc3339_nano(std::chrono::system_clock::now()),
                    level_word, quote(message));
    // The line is complete before the lock is taken, so the mutex covers just the output and lines
    // of different threads do not mix.
    std::lock_guard lock(g_out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);  // a pipe is block-buffered; the client reads lines as they come
}

}  // namespace

std::optional<LogLevel> parse_log_level(std::string_view text) {
    std::string lower;
    // Folds ASCII letters by hand, so the result does not depend on the locale.
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "debug") return LogLevel::Debug;
    if (lower == "info") return LogLevel::Info;
    if (lower == "warning") return LogLevel::Warning;
    if (lower == "error") return LogLevel::Error;
    if (lower == "silent") return LogLevel::Silent;
    return std::nullopt;
}

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "debug";
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
        case LogLevel::Silent:
            return "silent";
    }
    return "info";
}

void set_log_level(LogLevel level) {
    g_level = level;
}

void log_line(LogLevel level, std::string_view message) {
    // One read, so both tests below see the same level. With Warning set, Info is dropped and
    // Error is written. Silent is tested separately because a message given at level Silent would
    // pass the comparison.
    const LogLevel current = g_level;
    if (current == LogLevel::Silent || level < current) return;
    write(log_level_name(level), message);
}

// The word "fatal" has no LogLevel, so the line appears even when the level is Silent.
void log_fatal(std::string_view message) {
    write("fatal", message);
}

std::string rfc3339_nano(std::chrono::system_clock::time_point t) {
    const auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ns_total / 1'000'000'000);
    long nanos = static_cast<long>(ns_total % 1'000'000'000);
    // Before 1970 the remainder is negative: -1 ns gives 0 s and -1, which becomes -1 s and
    // 999999999.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --secs;
    }
    std::tm tm{};
    localtime_r(&secs, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (nanos != 0) {
        // Padding to nine digits keeps leading zeros: 120000000 ends as ".12", and 5000 as
        // ".000005".
        std::string frac = fmt::format("{:09}", nanos);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    const long off = tm.tm_gmtoff;
    if (off == 0) {
        out += 'Z';
    } else {
        // The sign is split off first so that hours and minutes divide as positive numbers: -12600
        // gives 12600, written "-03:30".
        const long a = off < 0 ? -off : off;
        out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    }
    return out;
}

}  // namespace corvessa::testbed::core
