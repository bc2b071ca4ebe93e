// Where the core's files are: its executable, the configuration it runs on, and the controller
// address and secret written in that configuration.
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "commands/core.h"
#include "config/file_io.h"
#include "config/settings.h"
#include "utils/logger.h"
#include "utils/file.h"

namespace corvessa::commands::core {

namespace fs = std::filesystem;

namespace {

std::mutex g_exe_mu;
std::optional<fs::path> g_exe_override;

using utils::file::path_exists;

using utils::file::quoted;

std::optional<std::uint16_t> parse_port(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.size() > 5) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

std::optional<utils::yaml::Node> read_yaml(const fs::path& path) {
    auto bytes = corvessa::config::file_io::read_whole(path);
    auto* text = std::get_if<std::string>(&bytes);
    if (text == nullptr) return std::nullopt;
    auto doc = utils::yaml::parse(*text);
    if (!doc.ok()) return std::nullopt;
    return std::move(*doc);
}

}  // namespace

void set_exe_path_for_testing(std::optional<fs::path> exe) {
    std::lock_guard l(g_exe_mu);
    g_exe_override = std::move(exe);
}

Result<fs::path> find_mihomo_binary(const BinarySearch& where) {
    const std::string name = "mihomo";
    const fs::path beside[] = {
        where.exe_dir / name,
        where.exe_dir / "sidecar" / name,
        where.exe_dir / "bin" / name,
        where.exe_dir / "../Resources" / name,
        where.exe_dir / "../Resources/bin" / name,
    };
    for (const auto& p : beside) {
        if (path_exists(p)) {
            CLOG_INFO("Found Mihomo binary at: {}", quoted(p));
            return p;
        }
    }
    if (!where.data_dir) return AppError::internal("Cannot determine data directory");
    const fs::path data_bin = *where.data_dir / "bin" / name;
    if (path_exists(data_bin)) {
        CLOG_INFO("Found Mihomo binary at (dev data dir): {}", quoted(data_bin));
        return data_bin;
    }
    if (where.dev_dir) {
        for (const fs::path& p : {*where.dev_dir / "bin" / name, *where.dev_dir / "build" / "testbed" / "core" / name}) {
            if (path_exists(p)) {
                CLOG_INFO("Found Mihomo binary in the development tree: {}", quoted(p));
                return p;
            }
        }
    }
    if (where.cwd) {
        const fs::path p = *where.cwd / "bin" / name;
        if (path_exists(p)) {
            CLOG_INFO("Found Mihomo binary at (cwd): {}", quoted(p));
            return p;
        }
    }
    CLOG_ERROR("Mihomo binary not found. Searched paths:");
    for (const auto& p : beside) CLOG_ERROR("  - {} (exists: {})", quoted(p), path_exists(p));
    CLOG_ERROR("  - {} (exists: {})", quoted(data_bin), path_exists(data_bin));
    return AppError::core_1002();
}

Result<fs::path> get_mihomo_binary_path() {
    std::optional<fs::path> exe;
    {
        std::lock_guard l(g_exe_mu);
        exe = g_exe_override;
    }
    if (!exe) {
        std::error_code ec;
        fs::path p = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return AppError::internal(fmt::format("Failed to get exe path: {}", AppError::from_io(ec).text()));
        exe = p;
    }
    if (!exe->has_parent_path()) return AppError::internal("Failed to get exe directory");
    BinarySearch where;
    where.exe_dir = exe->parent_path();
    // The data directory is asked only when nothing lies beside the program; its failure then
    // ends the search.
    if (auto d = corvessa::config::settings::get_data_dir(); d.ok()) where.data_dir = *d;
    else if (!path_exists(where.exe_dir / "mihomo")) {
        bool beside = false;
        for (const char* sub : {"sidecar", "bin", "../Resources", "../Resources/bin"})
            beside = beside || path_exists(where.exe_dir / sub / "mihomo");
        if (!beside) return std::move(d).error();
    }
    if (const char* dev = std::getenv("CORVESSA_DEV_DIR"); dev != nullptr && *dev != '\0') where.dev_dir = fs::path(dev);
    std::error_code ec;
    if (auto cwd = fs::current_path(ec); !ec) where.cwd = cwd;
    return find_mihomo_binary(where);
}

Result<fs::path> get_mihomo_config_path() {
    auto dir = corvessa::config::settings::get_data_dir();
    if (!dir.ok()) return std::move(dir).error();
    const fs::path runtime = *dir / "runtime.yaml";
    if (path_exists(runtime)) {
        CLOG_INFO("Using runtime config: {}", quoted(runtime));
        return runtime;
    }
    const fs::path sub = *dir / "sub.yaml";
    if (path_exists(sub)) {
        CLOG_INFO("Using subscription config: {}", quoted(sub));
        return sub;
    }
    return *dir / "mihomo" / "config.yaml";
}

std::uint16_t read_controller_port_from_config(const fs::path& path) {
    auto doc = read_yaml(path);
    if (!doc || !doc->is_mapping()) return 9090;
    const utils::yaml::Node* ctl = doc->find("external-controller");
    if (ctl == nullptr) return 9090;
    auto text = ctl->is_scalar() ? ctl->as_string() : std::nullopt;
    if (!text) return 9090;
    const auto colon = text->rfind(':');
    const std::string part = colon == std::string::npos ? *text : text->substr(colon + 1);
    return parse_port(part).value_or(9090);
}

std::optional<std::string> read_controller_secret_from_config(const fs::path& path) {
    auto doc = read_yaml(path);
    if (!doc || !doc->is_mapping()) return std::nullopt;
    const utils::yaml::Node* secret = doc->find("secret");
    // The core reads any scalar as the secret text (a plain 123456 included).
    if (secret == nullptr || !secret->is_scalar() || secret->scalar_type() == utils::yaml::ScalarType::Null)
        return std::nullopt;
    std::optional<std::string> text = secret->text();
    // A blank secret means the core checks nothing.
    if (text->find_first_not_of(" \t\r\n\v\f") == std::string::npos) return std::nullopt;
    return text;
}

}  // namespace corvessa::commands::core
