/*
 * Loads and saves the user settings as YAML, with a backup file beside the main one and a repair
 * path for a main file that does not load. The public operations take the process-wide store lock
 * and then run the _locked steps, which expect it to be held already. Loading goes from raw bytes
 * through the UTF-8 check, parsing and validation into the manager's cache; saving validates,
 * refreshes the backup, replaces the main file and updates the cache. A repair also leaves one
 * pending notice, guarded by its own lock, which the first caller to ask takes away.
 */
#include "config/settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/app_handle.h"
#include "utils/file.h"
#include "utils/logger.h"
#include "utils/time.h"
#include "utils/utf8.h"
#include "utils/yaml.h"

namespace corvessa::config::settings {

namespace fs = std::filesystem;
using utils::file::read_whole;
using utils::file::write_atomically;

namespace {

constexpr const char* kSettingsFile = "settings.yaml";
constexpr const char* kBackupFile = "settings.yaml.bak";

// The system's description of an errno value, "No such file or directory (os error 2)".
std::string os_error_text(int err) {
    return AppError::from_errno(err).text();
}

// The settings file has one writer at a time in this process: every operation that reads it to
// write it back holds this lock from the read to the write.
std::mutex& store_lock() {
    static std::mutex lock;
    return lock;
}

// Separate from the store lock: record_notice runs while a load holds that one, and
// take_recovery_notice needs only this one, so taking the notice does not wait for file work.
std::mutex g_notice_lock;
std::optional<RecoveryNotice> g_notice;  // guarded by g_notice_lock

// settings.yaml -> settings.yaml.damaged-20260317-101500 (UTC), with "-2", "-3", ... when a file of
// that name exists already. Returns the new path, or nothing when the file could not be moved.
std::optional<fs::path> move_aside(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;  // no file to keep
    // Without a fraction, the first 19 characters are exactly the date and the time; the substr
    // below drops the zone suffix.
    const std::string stamp = utils::time::format_rfc3339(utils::time::now(), utils::time::Fraction::None);
    // "2026-03-17T10:15:00Z" -> "20260317-101500"
    std::string compact;
    for (char c : stamp.substr(0, 19)) {
        if (c == 'T')
            compact.push_back('-');
        else if (c != '-' && c != ':')
            compact.push_back(c);
    }
    const std::string base = file.filename().string() + ".damaged-" + compact;
    // Tries up to 999 names: first the plain base, then base-2 up to base-999.
    for (int n = 1; n < 1000; ++n) {
        const fs::path target = file.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
        // RENAME_NOREPLACE makes the existence check and the rename one step, so an earlier
        // damaged file is not overwritten even if it appears at the last moment. A taken name
        // gives EEXIST and the loop goes on to the next number; another error would not be cured
        // by a new name and ends the attempt.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno != EEXIST) {
            CLOG_WARN("Cannot move the damaged settings file aside: {}", os_error_text(errno));
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void record_notice(const fs::path& damaged, const char* restored_from) {
    {
        // The inner scope ends before the event is emitted: the notice is in place when a listener
        // reacts, and a listener that calls take_recovery_notice at once does not block on this
        // lock.
        std::lock_guard lock(g_notice_lock);
        g_notice = RecoveryNotice{damaged.string(), restored_from};
    }
    if (platform::AppHandle* app = platform::app_handle()) {
        OrderedJson payload = OrderedJson::object();
        payload["damagedFile"] = damaged.string();
        payload["restoredFrom"] = restored_from;
        app->emit(kSettingsRecoveredEvent, payload);
    }
}

// An error while checking, such as a directory that cannot be searched, counts as "does not
// exist".
bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;  // follows symbolic links
}

}  // namespace

std::optional<RecoveryNotice> take_recovery_notice() {
    std::lock_guard lock(g_notice_lock);
    // Reading and clearing happen under one lock, so two callers cannot both receive the same
    // notice.
    return std::exchange(g_notice, std::nullopt);
}

// --- directories ---

Result<fs::path> get_config_dir() {
    const platform::AppHandle* app = platform::app_handle();
    if (app == nullptr) return AppError::internal("Cannot determine config directory");
    // Only the path is built here; save_to_file creates the directory when it first writes.
    if (auto dir = app->user_config_dir()) return *dir / app->identifier();
    if (auto dir = app->user_data_dir()) return *dir / app->identifier() / "config";
    return AppError::internal("Cannot determine config directory");
}

Result<fs::path> get_data_dir() {
    if (auto dir = platform::app_data_dir()) return *dir;
    return AppError::internal("Cannot determine data directory");
}

// --- manager ---

SettingsManager::SettingsManager(const fs::path& config_dir)
    : settings_path_(config_dir / kSettingsFile), backup_path_(config_dir / kBackupFile) {}

// A shared_mutex cannot be moved, so the new manager starts with its own unlocked one. The
// source's lock is not taken, so no other thread may be using the source during the move.
SettingsManager::SettingsManager(SettingsManager&& other) noexcept
    : settings_path_(std::move(other.settings_path_)),
      backup_path_(std::move(other.backup_path_)),
      cache_(std::move(other.cache_)) {}

Result<SettingsManager> SettingsManager::create() {
    auto dir = get_config_dir();
    if (!dir) return std::move(dir).error();
    return SettingsManager(*dir);
}

// Returns a copy, so the caller holds no lock afterwards. Before the first load or save it is a
// default-constructed record, not the stored settings.
UserSettings SettingsManager::cached() const {
    std::shared_lock lock(cache_lock_);
    return cache_;
}

// The checks run from cheap to specific and stop at the first failure. read_whole yields either
// the bytes or, at index 1, an errno value. The cache is not touched, so any path can be read this
// way.
Result<UserSettings> SettingsManager::load_from_file(const fs::path& path) const {
    auto bytes = read_whole(path);
    if (bytes.index() == 1)
        return AppError::config_read_error(
            fmt::format("{}: {}", path.string(), os_error_text(std::get<1>(bytes))));
    const std::string& text = std::get<0>(bytes);
    if (!utils::utf8::is_valid(text))
        return AppError::config_read_error(
            fmt::format("{}: stream did not contain valid UTF-8", path.string()));
    auto settings = parse_yaml(text);
    if (!settings) return std::move(settings).error();
    if (auto valid = settings->validate(); !valid) return std::move(valid).error();
    return settings;
}

Result<UserSettings> SettingsManager::load() {
    std::lock_guard step(store_lock());
    return load_locked();
}

Result<UserSettings> SettingsManager::load_locked() {
    const auto remember = [&](const UserSettings& s) {
        std::unique_lock lock(cache_lock_);
        cache_ = s;
    };
    std::optional<fs::path> damaged;
    if (file_exists(settings_path_)) {
        auto main = load_from_file(settings_path_);
        if (main) {
            remember(*main);
            return main;
        }
        CLOG_WARN("Failed to load settings from main file: {}", main.error().display());
        // The damaged file is the user's only copy of what they last saved: keep it before
        // anything is written over it.
        damaged = move_aside(settings_path_);
        if (damaged) CLOG_WARN("Damaged settings file kept as {}", damaged->string());
        if (file_exists(backup_path_)) {
            auto backup = load_from_file(backup_path_);
            if (backup) {
                CLOG_INFO("Loaded settings from backup file");
                // The backup's settings count as loaded even if writing them back to the main file
                // fails, which is why that status is dropped.
                remember(*backup);
                (void)save_to_file(settings_path_, *backup);
                // The notice names the kept file, so there is none when nothing was moved aside.
                if (damaged) record_notice(*damaged, "backup");
                return backup;
            }
            CLOG_WARN("Failed to load settings from backup: {}", backup.error().display());
        }
    }
    UserSettings defaults = UserSettings::defaults();
    remember(defaults);
    if (auto written = save_to_file(settings_path_, defaults); !written) return std::move(written).error();
    if (damaged) record_notice(*damaged, "defaults");
    return defaults;
}

Status SettingsManager::save(const UserSettings& settings) {
    std::lock_guard step(store_lock());
    return save_locked(settings);
}

Status SettingsManager::save_locked(const UserSettings& settings) {
    // Validation comes first, so invalid settings change neither the backup, the main file nor the
    // cache.
    if (auto valid = settings.validate(); !valid) return valid;
    if (file_exists(settings_path_)) {
        // The previous main file becomes the backup; a failed copy keeps the old backup.
        auto previous = read_whole(settings_path_);
        // The bytes are copied as they are, without parsing, so the backup matches the previous
        // main file exactly.
        if (previous.index() == 0) (void)write_atomically(backup_path_, std::get<0>(previous));
    }
    if (auto written = save_to_file(settings_path_, settings); !written) return written;
    {
        // The cache follows only after the main file is written, so a failed write leaves it as it
        // was.
        std::unique_lock lock(cache_lock_);
        cache_ = settings;
    }
    CLOG_INFO("Settings saved successfully");
    return {};
}

Status SettingsManager::save_to_file(const fs::path& path, const UserSettings& settings) const {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return AppError::internal(
                fmt::format("Failed to create config directory: {}", os_error_text(ec.value())));
    }
    auto text = utils::yaml::emit(to_yaml(settings));
    if (!text)
        return AppError::internal(fmt::format("Failed to serialize settings: {}", text.error().text()));
    if (const int err = write_atomically(path, *text); err != 0)
        return AppError::internal(fmt::format("Failed to write settings file: {}", os_error_text(err)));
    return {};
}

Result<UserSettings> SettingsManager::patch(const SettingsPatch& patch) {
    std::lock_guard step(store_lock());
    // Reloads first, so the patch lands on what is stored now and not on this manager's cache,
    // which another manager's save may have made stale.
    if (auto loaded = load_locked(); !loaded) return std::move(loaded).error();
    UserSettings copy;
    {
        // This lock must be released before save_locked runs, because that takes the same
        // non-recursive lock again and would deadlock.
        std::unique_lock lock(cache_lock_);
        UserSettings patched = cache_;
        patch.apply_to(patched);
        if (auto valid = patched.validate(); !valid) return std::move(valid).error();
        cache_ = patched;
        copy = std::move(patched);
    }
    if (auto saved = save_locked(copy); !saved) return std::move(saved).error();
    return copy;
}

// The callback runs with the store lock held, so it must not call load, save, patch or update on
// any manager: the mutex is not recursive. If the edited settings fail validation, no file is
// written by the save.
Result<UserSettings> SettingsManager::update(const std::function<void(UserSettings&)>& change) {
    std::lock_guard step(store_lock());
    auto settings = load_locked();
    if (!settings) return settings;
    change(*settings);
    if (auto saved = save_locked(*settings); !saved) return std::move(saved).error();
    return settings;
}

}  // namespace corvessa::config::settings
