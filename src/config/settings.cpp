#include "config/settings.h"

#include <mutex>

#include <fmt/format.h>

#include "config/file_io.h"
#include "config/utf8.h"
#include "platform/app_handle.h"
#include "utils/logger.h"
#include "utils/yaml.h"

namespace corvessa::config::settings {

namespace fs = std::filesystem;
using file_io::read_whole;
using file_io::write_atomically;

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

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;  // follows symbolic links
}

}  // namespace

// --- directories ---

Result<fs::path> get_config_dir() {
    const platform::AppHandle* app = platform::app_handle();
    if (app == nullptr) return AppError::internal("Cannot determine config directory");
    if (auto dir = app->user_config_dir()) return *dir / app->identifier();
    if (auto dir = app->user_data_dir()) return *dir / app->identifier() / "config";
    return AppError::internal("Cannot determine config directory");
}

Result<fs::path> get_data_dir() {
    const platform::AppHandle* app = platform::app_handle();
    if (app == nullptr) return AppError::internal("Cannot determine data directory");
    if (auto dir = app->user_data_dir()) return *dir / app->identifier();
    return AppError::internal("Cannot determine data directory");
}

// --- manager ---

SettingsManager::SettingsManager(const fs::path& config_dir)
    : settings_path_(config_dir / kSettingsFile), backup_path_(config_dir / kBackupFile) {}

SettingsManager::SettingsManager(SettingsManager&& other) noexcept
    : settings_path_(std::move(other.settings_path_)),
      backup_path_(std::move(other.backup_path_)),
      cache_(std::move(other.cache_)) {}

Result<SettingsManager> SettingsManager::create() {
    auto dir = get_config_dir();
    if (!dir) return std::move(dir).error();
    return SettingsManager(*dir);
}

UserSettings SettingsManager::cached() const {
    std::shared_lock lock(cache_lock_);
    return cache_;
}

Result<UserSettings> SettingsManager::load_from_file(const fs::path& path) const {
    auto bytes = read_whole(path);
    if (bytes.index() == 1)
        return AppError::config_read_error(
            fmt::format("{}: {}", path.string(), os_error_text(std::get<1>(bytes))));
    const std::string& text = std::get<0>(bytes);
    if (!utf8::is_valid(text))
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
    if (file_exists(settings_path_)) {
        auto main = load_from_file(settings_path_);
        if (main) {
            remember(*main);
            return main;
        }
        CLOG_WARN("Failed to load settings from main file: {}", main.error().display());
        if (file_exists(backup_path_)) {
            auto backup = load_from_file(backup_path_);
            if (backup) {
                CLOG_INFO("Loaded settings from backup file");
                remember(*backup);
                (void)save_to_file(settings_path_, *backup);
                return backup;
            }
            CLOG_WARN("Failed to load settings from backup: {}", backup.error().display());
        }
    }
    UserSettings defaults = UserSettings::defaults();
    remember(defaults);
    if (auto written = save_to_file(settings_path_, defaults); !written) return std::move(written).error();
    return defaults;
}

Status SettingsManager::save(const UserSettings& settings) {
    std::lock_guard step(store_lock());
    return save_locked(settings);
}

Status SettingsManager::save_locked(const UserSettings& settings) {
    if (auto valid = settings.validate(); !valid) return valid;
    if (file_exists(settings_path_)) {
        // The previous main file becomes the backup; a failed copy keeps the old backup.
        auto previous = read_whole(settings_path_);
        if (previous.index() == 0) (void)write_atomically(backup_path_, std::get<0>(previous));
    }
    if (auto written = save_to_file(settings_path_, settings); !written) return written;
    {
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
    if (auto loaded = load_locked(); !loaded) return std::move(loaded).error();
    UserSettings copy;
    {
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

Result<UserSettings> SettingsManager::update(const std::function<void(UserSettings&)>& change) {
    std::lock_guard step(store_lock());
    auto settings = load_locked();
    if (!settings) return settings;
    change(*settings);
    if (auto saved = save_locked(*settings); !saved) return std::move(saved).error();
    return settings;
}

}  // namespace corvessa::config::settings
