/*
 * Carries the settings and window-state commands from the caller to the settings store and back.
 * Each operation that touches the store creates its own SettingsManager, so no manager is kept
 * between calls. Store errors are turned into Internal errors on the way out, and rows binds the
 * functions to command names and converts their arguments.
 */
#include "commands/config/settings.h"

#include <fmt/format.h>

#include "commands/config/rows.h"
#include "utils/json.h"

namespace corvessa::commands::config::settings {

namespace store = corvessa::config::settings;

namespace {

// Store errors reach the caller as Internal carrying their display text.
AppError wrap(const AppError& e) {
    return AppError::internal(e.display());
}

// Passes a success through untouched and rewraps only the error; the overload below does the same
// for results without a value.
template <class T>
Result<T> wrapped(Result<T>&& r) {
    if (!r) return wrap(r.error());
    return std::move(r);
}

Status wrapped(Status&& s) {
    if (!s) return wrap(s.error());
    return {};
}

// The reader's message with its position, for "Failed to parse settings: {}".
std::string parse_message(const AppError& e) {
    if (e.number() && e.text().find("line") == std::string::npos)
        return fmt::format("{} at line {}", e.text(), *e.number());
    return e.text();
}

}  // namespace

// Errors are already wrapped here, so the callers hand them on as they are; wrapping again would
// nest the display text.
Result<SettingsManager> get_settings_manager() {
    auto manager = SettingsManager::create();
    if (!manager) return wrap(manager.error());
    return manager;
}

Result<UserSettings> get_settings() {
    auto manager = get_settings_manager();
    if (!manager) return std::move(manager).error();
    return wrapped(manager->load());
}

Status save_settings(const UserSettings& settings) {
    auto manager = get_settings_manager();
    if (!manager) return std::move(manager).error();
    return wrapped(manager->save(settings));
}

Result<UserSettings> patch_settings(const SettingsPatch& patch) {
    auto manager = get_settings_manager();
    if (!manager) return std::move(manager).error();
    return wrapped(manager->patch(patch));
}

// The defaults are returned only once they are stored, so the caller never sees a reset that was
// not saved. The window state is part of UserSettings and is reset with the rest.
Result<UserSettings> reset_settings() {
    auto manager = get_settings_manager();
    if (!manager) return std::move(manager).error();
    UserSettings defaults = UserSettings::defaults();
    if (auto saved = manager->save(defaults); !saved) return wrap(saved.error());
    return defaults;
}

Result<std::string> export_settings() {
    auto settings = get_settings();
    if (!settings) return std::move(settings).error();
    try {
        return store::OrderedJson(*settings).dump(2);
    } catch (const store::OrderedJson::exception& e) {
        return AppError::internal(fmt::format("Failed to serialize settings: {}", e.what()));
    }
}

// Nothing is stored until the text has parsed and converted into full settings, so a bad import
// leaves the current ones in place. A repeated key is refused instead of letting one of its values
// win quietly.
Result<UserSettings> import_settings(const std::string& json) {
    auto value = utils::json::parse(json, utils::json::ParseOptions{.reject_duplicate_keys = true});
    if (!value)
        return AppError::internal(fmt::format("Failed to parse settings: {}", parse_message(value.error())));
    auto settings = store::user_settings_from_json(*value);
    if (settings.index() == 1)
        return AppError::internal(fmt::format("Failed to parse settings: {}", std::get<1>(settings)));
    auto manager = get_settings_manager();
    if (!manager) return std::move(manager).error();
    if (auto saved = manager->save(std::get<0>(settings)); !saved) return wrap(saved.error());
    return std::get<0>(std::move(settings));
}

Result<WindowState> get_window_state() {
    auto settings = get_settings();
    if (!settings) return std::move(settings).error();
    return settings->ui.window_state;
}

Status save_window_state(const WindowState& state) {
    auto manager = get_settings_manager();
    if (!manager) return std::move(manager).error();
    // The change runs as a callback on the stored settings and assigns only the window state, so
    // the caller need not supply the other fields.
    auto saved = manager->update([&](UserSettings& s) { s.ui.window_state = state; });
    if (!saved) return wrap(saved.error());
    return {};
}

// Null means there is no recovery to report; otherwise the object names the damaged file and what
// it was restored from.
Json take_settings_recovery() {
    auto notice = store::take_recovery_notice();
    if (!notice) return Json(nullptr);
    Json out = Json::object();
    out["damagedFile"] = notice->damaged_file;
    out["restoredFrom"] = notice->restored_from;
    return out;
}

// import_settings takes its argument as raw text, unlike the record arguments, so that its own
// parse can still see duplicate keys.
std::vector<CommandRow> rows() {
    return {
        {"get_settings", Mode::Task, [](Call&) { return respond(get_settings()); }},
        {"save_settings", Mode::Task,
         [](Call& c) {
             auto s = c.args.record<UserSettings>("settings", store::user_settings_from_json);
             return respond(save_settings(s));
         }},
        {"patch_settings", Mode::Task,
         [](Call& c) {
             auto p = c.args.record<SettingsPatch>("patch", store::settings_patch_from_json);
             return respond(patch_settings(p));
         }},
        {"reset_settings", Mode::Task, [](Call&) { return respond(reset_settings()); }},
        {"export_settings", Mode::Task, [](Call&) { return respond(export_settings()); }},
        {"import_settings", Mode::Task,
         [](Call& c) { return respond(import_settings(c.args.text("json"))); }},
        {"get_window_state", Mode::Task, [](Call&) { return respond(get_window_state()); }},
        {"save_window_state", Mode::Task,
         [](Call& c) {
             auto w = c.args.record<WindowState>("state", store::window_state_from_json);
             return respond(save_window_state(w));
         }},
        {"take_settings_recovery", Mode::Task,
         [](Call&) { return Reply::resolve(take_settings_recovery()); }},
    };
}

}  // namespace corvessa::commands::config::settings
