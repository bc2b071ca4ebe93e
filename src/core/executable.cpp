/*
 * Locates the mihomo binary on disk. get_mihomo_binary_path() gathers the places to look into a
 * BinarySearch: the program's own directory, the data directory, an optional development tree and
 * the working directory. find_mihomo_binary() tries them in that order and returns the first path
 * that exists, so its result depends only on its argument and the file system. The override of the
 * program path is the only shared state here and is accessed under its mutex.
 */
#include "core/executable.h"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "config/settings.h"
#include "utils/file.h"
#include "utils/logger.h"

namespace corvessa::core::executable {

namespace fs = std::filesystem;

namespace {

std::mutex g_exe_mu;
std::optional<fs::path> g_exe_override;

using utils::file::path_exists;
using utils::file::quoted;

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
    // Reached only when nothing lies beside the program, so a binary found there needs no data
    // directory.
    if (!where.data_dir) return AppError::internal("Cannot determine data directory");
    const fs::path data_bin = *where.data_dir / "bin" / name;
    if (path_exists(data_bin)) {
        CLOG_INFO("Found Mihomo binary at (dev data dir): {}", quoted(data_bin));
        return data_bin;
    }
    if (where.dev_dir) {
        for (const fs::path& p :
             {*where.dev_dir / "bin" / name, *where.dev_dir / "build" / "testbed" / "core" / name}) {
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
        // The lock covers just the copy; no file access happens while it is held.
        std::lock_guard l(g_exe_mu);
        exe = g_exe_override;
    }
    if (!exe) {
        std::error_code ec;
        fs::path p = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return AppError::internal(
                fmt::format("Failed to get exe path: {}", AppError::from_io(ec).text()));
        exe = p;
    }
    if (!exe->has_parent_path()) return AppError::internal("Failed to get exe directory");
    BinarySearch where;
    where.exe_dir = exe->parent_path();
    // The data directory is asked only when nothing lies beside the program; its failure then
    // ends the search.
    if (auto d = corvessa::config::settings::get_data_dir(); d.ok())
        where.data_dir = *d;
    else if (!path_exists(where.exe_dir / "mihomo")) {
        bool beside = false;
        // Together with the test above, these are the five places of the beside list in
        // find_mihomo_binary(). Both must stay in step, or a binary there could be missed when the
        // data directory fails.
        for (const char* sub : {"sidecar", "bin", "../Resources", "../Resources/bin"})
            beside = beside || path_exists(where.exe_dir / sub / "mihomo");
        if (!beside) return std::move(d).error();
    }
    // An empty variable counts as unset; it would otherwise make the development paths relative to
    // the working directory.
    if (const char* dev = std::getenv("CORVESSA_DEV_DIR"); dev != nullptr && *dev != '\0')
        where.dev_dir = fs::path(dev);
    std::error_code ec;
    // A failure here only drops the last place from the search.
    if (auto cwd = fs::current_path(ec); !ec) where.cwd = cwd;
    return find_mihomo_binary(where);
}

}  // namespace corvessa::core::executable
