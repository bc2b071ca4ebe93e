/*
 * Reports the client's directories as JSON text and opens some of them through the desktop. The
 * paths come from the settings store, except the cache directory, which is derived from the
 * running app handle. The open commands resolve a path and pass it through open_directory to
 * open_with_desktop, the one place where a launch error becomes a message.
 */
#include "commands/config/directories.h"

#include <fmt/format.h>

#include "commands/config/rows.h"
#include "config/settings.h"
#include "platform/app_handle.h"
#include "utils/desktop_open.h"
#include "utils/utf8.h"

namespace corvessa::commands::config::directories {

namespace store = corvessa::config::settings;
namespace fs = std::filesystem;

namespace {

// Linux paths are raw bytes, while JSON strings must be UTF-8, so this text is for display;
// opening uses the native path.
std::string path_text(const fs::path& p) {
    return corvessa::utils::utf8::lossy(p.native());
}

// Keeps the displayed text but turns the error into an internal one.
AppError wrap(const AppError& e) {
    return AppError::internal(e.display());
}

}  // namespace

// Stops at the first directory that cannot be resolved, so the page never gets a partial object.
Result<nlohmann::ordered_json> get_app_paths() {
    auto config_dir = store::get_config_dir();
    if (!config_dir) return wrap(config_dir.error());
    auto data_dir = store::get_data_dir();
    if (!data_dir) return wrap(data_dir.error());
    nlohmann::ordered_json paths = nlohmann::ordered_json::object();
    paths["configDir"] = path_text(*config_dir);
    paths["dataDir"] = path_text(*data_dir);
    paths["mihomoConfigDir"] = path_text(*data_dir / "mihomo");
    return paths;
}

Status open_with_desktop(const std::string& target, std::string_view what) {
    // The result is an errno value, with 0 for success. Success means the opener was started, not
    // that a window appeared.
    if (const int err = utils::desktop_open::open_with_desktop(target); err != 0)
        return AppError::internal(
            fmt::format("Failed to open {}: {}", what, AppError::from_errno(err).text()));
    return {};
}

Status open_directory(const fs::path& path) {
    return open_with_desktop(path.native(), "directory");
}

Status open_config_dir() {
    auto dir = store::get_config_dir();
    if (!dir) return wrap(dir.error());
    return open_directory(*dir);
}

Status open_log_dir() {
    auto dir = store::get_data_dir();
    if (!dir) return wrap(dir.error());
    return open_directory(*dir / "logs");
}

// A missing app handle and a missing user data directory both leave base empty and give the same
// error.
Status open_cache_dir() {
    const platform::AppHandle* app = platform::app_handle();
    const auto base = app != nullptr ? app->user_data_dir() : std::nullopt;
    if (!base) return AppError::internal("Cannot get app data dir");
    return open_directory(*base / app->identifier());
}

std::vector<CommandRow> rows() {
    return {
        {"get_app_paths", Mode::Task, [](Call&) { return respond(get_app_paths()); }},
        {"open_config_dir", Mode::Task, [](Call&) { return respond(open_config_dir()); }},
        {"open_log_dir", Mode::Task, [](Call&) { return respond(open_log_dir()); }},
        {"open_cache_dir", Mode::Task, [](Call&) { return respond(open_cache_dir()); }},
    };
}

}  // namespace corvessa::commands::config::directories
