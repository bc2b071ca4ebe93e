/*
 * Holds the process-wide application handle and derives the user's base directories from the
 * environment. The default directory methods of AppHandle use the same XDG lookups as the free
 * functions. app_data_dir() goes through the handle instead, so a handle that overrides
 * user_data_dir() moves the application's data with it.
 */
#include "platform/app_handle.h"

#include <atomic>
#include <cstdlib>

namespace corvessa::platform {

namespace {
// Not owned: storing a new handle does not delete the old one. The release store pairs with the
// acquire load, so a thread that sees the pointer also sees the writes made before it was set.
std::atomic<AppHandle*> g_handle{nullptr};

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset; otherwise the fallback would become a relative path such as
    // .local/share, resolved against the working directory.
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::filesystem::path(home);
}

// $VAR when it is an absolute path, else $HOME/<fallback>.
std::optional<std::filesystem::path> xdg_dir(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v == '/') return std::filesystem::path(v);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / fallback;
}
}  // namespace

AppHandle* app_handle() {
    return g_handle.load(std::memory_order_acquire);
}
void set_app_handle(AppHandle* handle) {
    g_handle.store(handle, std::memory_order_release);
}

std::optional<std::filesystem::path> app_data_dir() {
    const AppHandle* app = app_handle();
    if (app == nullptr) return std::nullopt;
    if (auto dir = app->user_data_dir()) return *dir / app->identifier();
    return std::nullopt;
}

std::optional<std::filesystem::path> xdg_data_home() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}
std::optional<std::filesystem::path> xdg_config_home() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}
std::optional<std::filesystem::path> xdg_cache_home() {
    return xdg_dir("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> AppHandle::user_data_dir() const {
    return xdg_data_home();
}
std::optional<std::filesystem::path> AppHandle::user_config_dir() const {
    return xdg_config_home();
}
std::optional<std::filesystem::path> AppHandle::user_cache_dir() const {
    return xdg_cache_home();
}

}  // namespace corvessa::platform
