// Bodies of the settings commands. Each builds its own settings manager; every store failure
// reaches the caller as Internal carrying the store error's display text.
#pragma once

#include <string>

#include "config/settings.h"
#include "utils/error.h"

namespace corvessa::commands::config::settings {

using corvessa::config::settings::SettingsManager;
using corvessa::config::settings::SettingsPatch;
using corvessa::config::settings::UserSettings;
using corvessa::config::settings::WindowState;

// A new manager, or Internal carrying the display text of the reason it cannot be built.
Result<SettingsManager> get_settings_manager();

// Also used by the core configuration writer to read the stored settings.
Result<UserSettings> get_settings();
Status save_settings(const UserSettings& settings);
Result<UserSettings> patch_settings(const SettingsPatch& patch);
Result<UserSettings> reset_settings();
// The stored settings as indented JSON text.
Result<std::string> export_settings();
// Parses one JSON value (duplicate keys refused) and saves it.
Result<UserSettings> import_settings(const std::string& json);
Result<WindowState> get_window_state();
Status save_window_state(const WindowState& state);
// The notice of a damaged settings file that load moved aside (null when none is pending), taken
// once: {"damagedFile", "restoredFrom": "backup" | "defaults"}.
nlohmann::ordered_json take_settings_recovery();

}  // namespace corvessa::commands::config::settings
