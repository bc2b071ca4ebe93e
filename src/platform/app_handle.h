// What code outside a command needs of the running application: its identifier, its standard
// directories and a way to push events to the page. The GTK backend implements it; tests use
// their own implementation, so nothing here pulls in GTK.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace corvessa::platform {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // "com.core.valdorin".
    virtual std::string identifier() const = 0;

    // The user's base directories (XDG data home, config home, cache home); nullopt when
    // they cannot be determined.
    virtual std::optional<std::filesystem::path> user_data_dir() const;
    virtual std::optional<std::filesystem::path> user_config_dir() const;
    virtual std::optional<std::filesystem::path> user_cache_dir() const;

    // Pushes an event to every page of the main window; safe from any thread (delivery
    // happens on the GTK main thread).
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
    // Pushes an event to the window with the given label only.
    virtual void emit_to(std::string_view label, std::string_view event,
                         const nlohmann::ordered_json& payload) = 0;
};

// The process-wide handle, set once by the setup hook (tests set their own). nullptr before.
AppHandle* app_handle();
void set_app_handle(AppHandle* handle);

// The application's own data directory: <user data dir>/<identifier> of the process-wide
// handle; nullopt without a handle or a user data directory.
std::optional<std::filesystem::path> app_data_dir();

// XDG base directories as the desktop defines them ($XDG_DATA_HOME or ~/.local/share, ...),
// without needing an application.
std::optional<std::filesystem::path> xdg_data_home();
std::optional<std::filesystem::path> xdg_config_home();
std::optional<std::filesystem::path> xdg_cache_home();

}  // namespace corvessa::platform
