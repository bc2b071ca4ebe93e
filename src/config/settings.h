// The settings store: settings.yaml with a backup beside it in the configuration directory,
// repaired from the backup or the defaults when damaged, and the two per-user directories.
//
// Every operation builds its own manager; managers share nothing but the files and one
// process-wide lock: each public operation (load, save, patch, update) is one step under it, so
// two commands that change different fields at the same time both land.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

#include "config/settings_record.h"
#include "utils/error.h"

namespace corvessa::config::settings {

// <user config dir>/<identifier>, else <user data dir>/<identifier>/config. Needs the
// application handle; fails with Internal "Cannot determine config directory".
Result<std::filesystem::path> get_config_dir();
// <user data dir>/<identifier>; fails with Internal "Cannot determine data directory".
Result<std::filesystem::path> get_data_dir();

// What load did with a damaged or invalid main file: it was moved aside to `damaged_file` and the
// settings came from the backup ("backup") or are the defaults ("defaults"). Kept for the page
// until it takes it, so the user is told once; the page is nudged with the event
// kSettingsRecoveredEvent when the notice is recorded.
struct RecoveryNotice {
    std::string damaged_file;
    std::string restored_from;
};
inline constexpr const char* kSettingsRecoveredEvent = "settings-recovered";
// The pending notice, cleared by taking it.
std::optional<RecoveryNotice> take_recovery_notice();

class SettingsManager {
public:
    // Fails with the error of get_config_dir; reads no file.
    static Result<SettingsManager> create();

    SettingsManager(SettingsManager&& other) noexcept;
    SettingsManager& operator=(SettingsManager&&) = delete;

    // The stored settings, always valid: the main file, else the backup (written back to the
    // main file), else the defaults (written to the main file). Fails only when that last write
    // fails.
    Result<UserSettings> load();
    // Reads and validates one file: ConfigReadError, ConfigError or Validation.
    Result<UserSettings> load_from_file(const std::filesystem::path& path) const;
    // Validates, copies the current main file to the backup, then writes the main file.
    Status save(const UserSettings& settings);
    // Writes the file whole (temporary file and rename); no validation, no backup.
    Status save_to_file(const std::filesystem::path& path, const UserSettings& settings) const;
    // Loads the stored settings, applies the present fields, validates and saves.
    Result<UserSettings> patch(const SettingsPatch& patch);
    // Loads the stored settings, lets `change` edit them, then saves them (validated as every
    // save is): a read-modify-write that no other settings operation can interleave with.
    Result<UserSettings> update(const std::function<void(UserSettings&)>& change);

    const std::filesystem::path& settings_path() const { return settings_path_; }
    const std::filesystem::path& backup_path() const { return backup_path_; }
    UserSettings cached() const;

private:
    explicit SettingsManager(const std::filesystem::path& config_dir);

    // The steps themselves; callers hold the store's lock.
    Result<UserSettings> load_locked();
    Status save_locked(const UserSettings& settings);

    std::filesystem::path settings_path_;
    std::filesystem::path backup_path_;
    mutable std::shared_mutex cache_lock_;
    UserSettings cache_;
};

}  // namespace corvessa::config::settings
