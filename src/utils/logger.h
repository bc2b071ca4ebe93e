// Structured logging: level, target (derived from the source file), message and optional
// named fields, written as scrambled JSON lines to a daily file.
//
//   CLOG_INFO("Core started on port {}", port);
//   CLOG_INFO_F(({{"log_dir", dir}, {"level", "INFO"}}), "Logger initialized");
//
// Events emitted before init_logger() are discarded. The level check happens before any
// formatting, so disabled events cost one comparison.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "utils/error.h"

namespace corvessa::utils::logger {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct LoggerConfig {
    Level level = Level::Info;
    std::filesystem::path log_dir;
    bool console = false;
    bool encrypt = true;
};

// A named field of an event. Texts become JSON strings, numbers and booleans JSON values.
struct Field {
    std::string_view name;
    std::variant<std::string, std::int64_t, double, bool> value;
    Field(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
    Field(std::string_view n, const char* v) : name(n), value(std::string(v)) {}
    Field(std::string_view n, std::string_view v) : name(n), value(std::string(v)) {}
    Field(std::string_view n, bool v) : name(n), value(v) {}
    Field(std::string_view n, double v) : name(n), value(v) {}
    template <class I, class = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
    Field(std::string_view n, I v) : name(n), value(static_cast<std::int64_t>(v)) {}
};

Status init_logger(const LoggerConfig& config);

// The 32-byte line key, assembled at run time from obfuscated build constants.
std::array<std::uint8_t, 32> derive_log_key();

// Reads a scrambled log file back into its JSON lines (for tests and support tooling).
Result<std::vector<std::string>> read_log_file(const std::filesystem::path& file);

// File name of the log file for a date, e.g. "valdorin.2026-12-17.log".
std::string log_file_name(int year, unsigned month, unsigned day);

namespace detail {
// Target ("corvessa_lib::core::manager") and file name ("src/core/manager.cpp") of a source
// file, derived once and shared by every call site in that file.
struct SiteInfo {
    std::string target;
    std::string filename;
};
// One per call site. The caches are atomics because a site is shared by every thread that
// passes through it.
struct Site {
    const char* file;
    int line;
    Level level;
    mutable std::atomic<const SiteInfo*> info{nullptr};
    // (filter generation << 1) | enabled; generation 0 means "not decided yet".
    mutable std::atomic<std::uint64_t> decision{0};
};
bool enabled(const Site& site);
void emit(const Site& site, std::string message, std::initializer_list<Field> fields = {});

// Removes the installed pipeline so a test can install another one. Events emitted meanwhile
// are discarded; the old pipeline stays alive (threads may still hold it) until exit.
void reset_for_testing();
}  // namespace detail

}  // namespace corvessa::utils::logger

#define CLOG_AT_(lvl, fields, ...)                                                                \
    do {                                                                                          \
        static const ::corvessa::utils::logger::detail::Site clog_site_{__FILE__, __LINE__, lvl}; \
        if (::corvessa::utils::logger::detail::enabled(clog_site_))                               \
            ::corvessa::utils::logger::detail::emit(                                              \
                clog_site_, ::fmt::format(__VA_ARGS__),                                           \
                std::initializer_list<::corvessa::utils::logger::Field> fields);                  \
    } while (0)

#define CLOG_TRACE(...) CLOG_AT_(::corvessa::utils::logger::Level::Trace, {}, __VA_ARGS__)
#define CLOG_DEBUG(...) CLOG_AT_(::corvessa::utils::logger::Level::Debug, {}, __VA_ARGS__)
#define CLOG_INFO(...) CLOG_AT_(::corvessa::utils::logger::Level::Info, {}, __VA_ARGS__)
#define CLOG_WARN(...) CLOG_AT_(::corvessa::utils::logger::Level::Warn, {}, __VA_ARGS__)
#define CLOG_ERROR(...) CLOG_AT_(::corvessa::utils::logger::Level::Error, {}, __VA_ARGS__)
// Fields are passed as a parenthesised braced list: CLOG_INFO_F(({{"k", v}}), "msg").
#define CLOG_INFO_F(fields, ...) CLOG_AT_(::corvessa::utils::logger::Level::Info, fields, __VA_ARGS__)
#define CLOG_WARN_F(fields, ...) CLOG_AT_(::corvessa::utils::logger::Level::Warn, fields, __VA_ARGS__)
