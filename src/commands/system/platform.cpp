/*
 * Describes the machine and the build for the interface and for diagnostics: OS name and version,
 * architecture and host name. The version and host name are read from system files on each call,
 * with fixed fallbacks when a file cannot be read, so these queries report no errors. The
 * architecture is settled when the program is compiled. The file paths sit behind a mutex so that
 * tests can substitute their own.
 */
#include "commands/system/platform.h"

#include <mutex>

#include "utils/file.h"
#include "utils/white_space.h"

namespace corvessa::commands::system {

void to_json(nlohmann::ordered_json& j, const SystemInfo& info) {
    j = nlohmann::ordered_json::object();
    j["os"] = info.os;
    j["osVersion"] = info.os_version;
    j["arch"] = info.arch;
    j["hostname"] = info.hostname;
}

}  // namespace corvessa::commands::system

namespace corvessa::commands::system::platform {

namespace {

std::mutex g_files_mu;
std::optional<SystemFiles> g_files;

// Returns a copy, so no lock is held while the files are read. Without an override the defaults of
// SystemFiles apply.
SystemFiles files() {
    std::lock_guard l(g_files_mu);
    return g_files.value_or(SystemFiles{});
}

// Drops the reason for a failed read; callers need only know that they must use their fallback.
std::optional<std::string> read_text(const std::filesystem::path& p) {
    auto read = utils::file::read_whole(p);
    if (auto* text = std::get_if<std::string>(&read)) return std::move(*text);
    return std::nullopt;
}

}  // namespace

// Names the target the program was built for, not the machine's own processor: a 32-bit x86 build
// says "x86" on a 64-bit system too.
std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__)
    return "powerpc64";
#elif defined(__s390x__)
    return "s390x";
#elif defined(__loongarch64)
    return "loongarch64";
#else
    return "unknown";
#endif
}

// The lines are views into text, which must outlive them. A final line break adds no empty line:
// "a\n" gives one line, "\n\n" two empty ones, and empty text none.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        // Only a '\r' directly before '\n' is removed, so "a\r\nb\r" gives "a" and "b\r".
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// The first line starting with the key decides, and its surrounding double quotes are removed:
// PRETTY_NAME="Some Linux 1" gives Some Linux 1. An empty value is returned as empty text; "Linux"
// stands in only for an unreadable file or a missing key.
std::string get_os_version() {
    auto text = read_text(files().os_release);
    if (!text) return "Linux";
    constexpr std::string_view kKey = "PRETTY_NAME=";
    for (std::string_view line : text_lines(*text)) {
        if (line.substr(0, kKey.size()) != kKey) continue;
        while (line.substr(0, kKey.size()) == kKey) line.remove_prefix(kKey.size());
        while (!line.empty() && line.front() == '"') line.remove_prefix(1);
        while (!line.empty() && line.back() == '"') line.remove_suffix(1);
        return std::string(line);
    }
    return "Linux";
}

SystemInfo get_system_info() {
    SystemInfo info;
    info.os = "linux";
    info.os_version = get_os_version();
    info.arch = std::string(build_arch());
    auto host = read_text(files().hostname);
    // Trimming removes the line break that usually ends the file. "unknown" means the file could
    // not be read; an empty file gives an empty name.
    info.hostname = host ? std::string(utils::white_space::trim(*host)) : std::string("unknown");
    return info;
}

nlohmann::ordered_json get_platform_info() {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["platform"] = "desktop";
    j["os"] = "linux";
    j["arch"] = std::string(build_arch());
    j["version"] = get_os_version();
    j["isMobile"] = false;
    j["isTv"] = false;
    j["isDesktop"] = true;
    return j;
}

// Passing nullopt brings back the default paths; the next query already uses the change, as
// nothing read earlier is kept.
void set_system_files_for_testing(std::optional<SystemFiles> f) {
    std::lock_guard l(g_files_mu);
    g_files = std::move(f);
}

std::vector<CommandRow> rows() {
    return {
        {"get_platform_info", Mode::Task, [](Call&) { return Reply::resolve(get_platform_info()); }},
        {"get_system_info", Mode::Task, [](Call&) { return Reply::resolve(Json(get_system_info())); }},
    };
}

}  // namespace corvessa::commands::system::platform
