/*
 * Finds shipped files and refreshes their copies in the data directory. ensure_geodata_for_core
 * creates that directory, then passes each geodata name to copy_resource_if_needed, which gets the
 * source from find_resource and compares modification times. The lookup starts at resource_dir,
 * whose test override is shared state behind a mutex. Copy problems end in the log, so a success
 * status does not prove that the files are in place.
 */
#include "utils/resource.h"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "platform/app_handle.h"
#include "utils/file.h"
#include "utils/logger.h"

namespace corvessa::utils::resource {

namespace fs = std::filesystem;

namespace {
std::mutex g_mu;
std::optional<fs::path> g_override;
// Kept apart from g_override because an empty override is a setting too: resource_dir then reports
// no directory instead of looking beside the executable.
bool g_overridden = false;

using utils::file::path_exists;

using utils::file::quoted;
}  // namespace

void set_resource_dir_for_testing(std::optional<fs::path> dir) {
    std::lock_guard l(g_mu);
    g_override = std::move(dir);
    g_overridden = true;
}

std::optional<fs::path> resource_dir() {
    {
        std::lock_guard l(g_mu);
        if (g_overridden) return g_override;
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path() / "resources";
}

std::optional<fs::path> find_resource(const std::string& name) {
    if (auto dir = resource_dir()) {
        if (path_exists(*dir / name)) return *dir / name;
    }
    // Also reached when the resource directory is known but lacks the file; an empty variable
    // counts as unset.
    if (const char* dev = std::getenv("CORVESSA_DEV_DIR"); dev != nullptr && *dev != '\0') {
        fs::path p = fs::path(dev) / "resources" / name;
        if (path_exists(p)) return p;
    }
    return std::nullopt;
}

void copy_resource_if_needed(platform::AppHandle&, const std::string& name, const fs::path& dest_dir) {
    auto source = find_resource(name);
    if (!source) {
        CLOG_WARN("{} not found in bundle", name);
        return;
    }
    const fs::path dest = dest_dir / name;
    if (path_exists(dest)) {
        // Two codes, because a successful call clears the code it is given and would wipe out the
        // other call's error.
        std::error_code e1, e2;
        const auto src_time = fs::last_write_time(*source, e1);
        const auto dst_time = fs::last_write_time(dest, e2);
        if (e1 || e2) {
            CLOG_DEBUG("{} exists, skipping (cannot compare times)", name);
            return;
        }
        // Equal times count as up to date.
        if (src_time <= dst_time) {
            CLOG_DEBUG("{} is up to date", name);
            return;
        }
        CLOG_INFO("{} source is newer, updating...", name);
    }
    std::error_code ec;
    fs::copy_file(*source, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        CLOG_WARN("Failed to copy {}: {}", name, AppError::from_io(ec).text());
        return;
    }
    // A copy is a new file as far as times go: the shipped file counts as newer only after a
    // new installation.
    fs::last_write_time(dest, fs::file_time_type::clock::now(), ec);
    CLOG_INFO("Copied {} to {}", name, quoted(dest));
}

Status ensure_geodata_for_core() {
    platform::AppHandle* app = platform::app_handle();
    if (app == nullptr) return AppError::internal("AppHandle not initialized");
    auto dir = platform::app_data_dir();
    if (!dir) return AppError::internal("Cannot determine data directory");
    std::error_code ec;
    // Must precede the copies, since copy_file does not create missing parent directories; a
    // directory that already exists is no error.
    fs::create_directories(*dir, ec);
    if (ec)
        return AppError::internal(
            fmt::format("Failed to create data directory: {}", AppError::from_io(ec).text()));
    copy_resource_if_needed(*app, "geoip.metadb", *dir);
    copy_resource_if_needed(*app, "geosite.dat", *dir);
    return {};
}

}  // namespace corvessa::utils::resource
