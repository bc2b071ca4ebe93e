#include "utils/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "constants.h"
#include "utils/base64.h"
#include "utils/file.h"
#include "utils/log_filter.h"
#include "utils/log_format.h"
#include "utils/log_writer.h"
#include "utils/scramble.h"
#include "utils/time.h"
#include "utils/utf8.h"

namespace corvessa::utils::logger {

namespace {

// Everything init_logger installs. Once installed it is never freed: threads may be inside
// emit() with a pointer to it at any moment.
struct Pipeline {
    std::uint64_t generation = 0;
    LogFilter filter;
    std::optional<Level> most_verbose;
    std::unique_ptr<EncryptedWriterFactory> encrypted;
    std::unique_ptr<PlainWriter> plain;
    bool console = false;
    bool colour = false;
    std::mutex console_mutex;
};

std::atomic<Pipeline*> g_pipeline{nullptr};
std::mutex g_install_mutex;
// The pipelines and the call sites' descriptions are never destroyed, not even by the static
// destructors at exit: a thread that is still running then (the core's output reader, a pool
// task) may be inside emit() with pointers to them.
auto& g_pipelines = *new std::vector<std::unique_ptr<Pipeline>>;  // guarded by g_install_mutex
std::uint64_t g_last_generation = 0;                              // guarded by g_install_mutex

std::mutex g_sites_mutex;
auto& g_sites = *new std::unordered_map<std::string, std::unique_ptr<detail::SiteInfo>>;  // by source path

const detail::SiteInfo& site_info(const detail::Site& site) {
    if (const detail::SiteInfo* info = site.info.load(std::memory_order_acquire)) return *info;
    std::lock_guard lock(g_sites_mutex);
    auto& slot = g_sites[site.file];
    if (!slot) slot = std::make_unique<detail::SiteInfo>(site_info_for(site.file, CORVESSA_SOURCE_DIR));
    site.info.store(slot.get(), std::memory_order_release);
    return *slot;
}

void write_event(Pipeline& p, const EventView& event) {
    thread_local std::string buffer;
    buffer.clear();
    append_json_line(buffer, event);
    // A failed write loses this event's line only; the next event tries again.
    if (p.encrypted)
        (void)p.encrypted->make_writer().write(buffer);
    else if (p.plain)
        (void)p.plain->write(buffer);
    if (p.console) {
        buffer.clear();
        append_console_text(buffer, event, p.colour);
        std::lock_guard lock(p.console_mutex);
        std::fwrite(buffer.data(), 1, buffer.size(), stdout);
        std::fflush(stdout);
    }
}

// Records that code writes through spdlog directly (the logging facade) land in the same
// pipeline, under the logger's name as target.
class FacadeSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        Pipeline* p = g_pipeline.load(std::memory_order_acquire);
        if (p == nullptr) return;
        Level level;
        switch (msg.level) {
            case spdlog::level::trace:
                level = Level::Trace;
                break;
            case spdlog::level::debug:
                level = Level::Debug;
                break;
            case spdlog::level::info:
                level = Level::Info;
                break;
            case spdlog::level::warn:
                level = Level::Warn;
                break;
            case spdlog::level::err:
            case spdlog::level::critical:
                level = Level::Error;
                break;
            default:
                return;
        }
        std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        if (target.empty()) target = "spdlog";
        if (!p->filter.enabled(target, level)) return;
        EventView event{
            time::now(),
            level,
            std::string_view(msg.payload.data(), msg.payload.size()),
            {},
            target,
            msg.source.filename != nullptr ? std::string_view(msg.source.filename) : std::string_view(),
            msg.source.line};
        write_event(*p, event);
    }
    void flush_() override {}
};

spdlog::level::level_enum spdlog_level(std::optional<Level> most_verbose) {
    if (!most_verbose) return spdlog::level::off;
    switch (*most_verbose) {
        case Level::Trace:
            return spdlog::level::trace;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Info:
            return spdlog::level::info;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

std::string lower_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<std::string> env_utf8(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string s(v);
    if (!utf8::is_valid(s)) return std::nullopt;
    return s;
}

LogFilter build_filter(Level configured) {
    if (auto directives = env_utf8(kFilterEnvVar)) {
        if (auto parsed = LogFilter::parse(*directives)) return std::move(*parsed);
    }
    return LogFilter::defaults(configured);
}

// "valdorin.2026-12-17.log" -> "valdorin.2026-12-17.<n>.log" with the first free n (1, 2, ...),
// so the numbers count the day's runs in order. An empty file is simply removed. Failures leave
// the file where it is: the new run then appends to it, which loses nothing.
void set_aside_earlier_run(const std::filesystem::path& dir, const std::string& name) {
    const std::filesystem::path current = dir / name;
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (st.st_size == 0) {
        (void)::unlink(current.c_str());
        return;
    }
    const std::string stem = name.substr(0, name.size() - std::string_view(".log").size());
    for (unsigned n = 1; n < 100000; ++n) {
        const std::filesystem::path numbered = dir / fmt::format("{}.{}.log", stem, n);
        if (::renameat2(AT_FDCWD, current.c_str(), AT_FDCWD, numbered.c_str(), RENAME_NOREPLACE) == 0) return;
        if (errno != EEXIST) return;
    }
}

}  // namespace

std::array<std::uint8_t, 32> derive_log_key() {
    return scramble::key_from_material(constants::log_key_material());
}

std::string log_file_name(int year, unsigned month, unsigned day) {
    std::string prefix = lower_ascii(constants::display_name());
    std::string date = fmt::format("{:04}-{:02}-{:02}", year, month, day);
    return prefix.empty() ? date + ".log" : fmt::format("{}.{}.log", prefix, date);
}

Status init_logger(const LoggerConfig& config) {
    std::error_code ec;
    std::filesystem::create_directories(config.log_dir, ec);
    if (ec) return AppError::from_io(ec);

    // Every run starts with a fresh file; the file an earlier run of the day wrote (perhaps the
    // one that crashed) is kept under a numbered name for the diagnostics.
    const time::Date today = time::utc_date(time::now());
    set_aside_earlier_run(config.log_dir, log_file_name(today.year, today.month, today.day));

    auto appender =
        RollingFileAppender::create(config.log_dir, lower_ascii(constants::display_name()), "log");
    if (!appender) return AppError::config_error("Failed to create log appender: " + appender.error().text());

    auto pipeline = std::make_unique<Pipeline>();
    pipeline->filter = build_filter(config.level);
    pipeline->most_verbose = pipeline->filter.most_verbose();
    if (config.encrypt)
        pipeline->encrypted = std::make_unique<EncryptedWriterFactory>(std::move(*appender));
    else
        pipeline->plain = std::make_unique<PlainWriter>(std::move(*appender));
    pipeline->console = config.console;
    auto no_colour = env_utf8("NO_COLOR");
    pipeline->colour = !(no_colour && !no_colour->empty());

    {
        std::lock_guard lock(g_install_mutex);
        if (g_pipeline.load(std::memory_order_acquire) != nullptr) {
            std::fputs("failed to set global default subscriber\n", stderr);
            std::abort();
        }
        pipeline->generation = ++g_last_generation;
        g_pipeline.store(pipeline.get(), std::memory_order_release);
        auto facade = std::make_shared<spdlog::logger>("", std::make_shared<FacadeSink>());
        facade->set_level(spdlog_level(pipeline->most_verbose));
        spdlog::set_default_logger(std::move(facade));
        g_pipelines.push_back(std::move(pipeline));
    }

    CLOG_INFO_F(({{"log_dir", config.log_dir.string()}, {"level", level_name(config.level)}}),
                "Logger initialized");
    return {};
}

Result<std::vector<std::string>> read_log_file(const std::filesystem::path& file) {
    auto read = file::read_whole(file);
    if (const int* err = std::get_if<int>(&read)) return AppError::from_errno(*err);
    const std::string text = std::get<std::string>(std::move(read));
    const auto key = derive_log_key();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
        auto decoded = base64::decode(line);
        // A last line without its line break may still be being written (the text and the break
        // are two writes): it is read when it is whole, and left out, not an error, when not.
        if (!decoded && nl == std::string::npos) break;
        if (!decoded)
            return AppError::internal(fmt::format("line {}: {}", lines.size() + 1, decoded.error().text()));
        scramble::xor_in_place(*decoded, key);
        lines.push_back(std::move(*decoded));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

namespace detail {

bool enabled(const Site& site) {
    Pipeline* p = g_pipeline.load(std::memory_order_acquire);
    if (p == nullptr) return false;
    const std::uint64_t decision = site.decision.load(std::memory_order_relaxed);
    if ((decision >> 1) == p->generation) return (decision & 1) != 0;
    const bool on = p->most_verbose && site.level >= *p->most_verbose &&
                    p->filter.enabled(site_info(site).target, site.level);
    site.decision.store((p->generation << 1) | (on ? 1 : 0), std::memory_order_relaxed);
    return on;
}

void emit(const Site& site, std::string message, std::initializer_list<Field> fields) {
    Pipeline* p = g_pipeline.load(std::memory_order_acquire);
    if (p == nullptr) return;
    const SiteInfo& info = site_info(site);
    EventView event{time::now(), site.level, message, fields, info.target, info.filename, site.line};
    write_event(*p, event);
}

void reset_for_testing() {
    std::lock_guard lock(g_install_mutex);
    g_pipeline.store(nullptr, std::memory_order_release);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(""));
}

}  // namespace detail

}  // namespace corvessa::utils::logger
