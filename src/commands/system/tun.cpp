/*
 * Implements the TUN commands as thin layers over other modules and lists them as rows for the
 * command table. The device commands go straight to the shared TUN manager and touch neither
 * settings nor runtime configuration. The toggle instead runs a chain in which each step depends
 * on the one before: save the setting, regenerate the configuration from it, reload a running
 * core, then emit the event.
 */
#include "commands/system/tun.h"

#include <fmt/format.h>

#include "commands/config/runtime.h"
#include "commands/system/proxy.h"
#include "config/settings.h"
#include "core/manager.h"
#include "platform/app_handle.h"
#include "system/tun.h"
#include "utils/logger.h"
#include "utils/utf8.h"

namespace corvessa::commands::system::tun {

namespace {

namespace device = corvessa::system::tun;
namespace settings = corvessa::config::settings;
using corvessa::core::manager::CORE_MANAGER;

const char* word(bool b) {
    return b ? "true" : "false";
}

}  // namespace

Status enable_tun_mode() {
    CLOG_INFO("Enabling TUN mode...");
    if (auto st = device::TUN_MANAGER()->enable(); !st.ok()) return AppError::internal(st.error().display());
    CLOG_INFO("TUN mode enabled");
    return {};
}

std::chrono::nanoseconds disable_tun_mode() {
    CLOG_INFO("Disabling TUN mode...");
    const auto took = device::TUN_MANAGER()->disable();
    CLOG_INFO("TUN mode disabled in {}", device::debug_duration(took));
    return took;
}

bool get_tun_status() {
    return device::TUN_MANAGER()->enabled();
}

// Splits a duration into whole seconds and leftover nanoseconds: 1,500,000,000 ns gives secs 1 and
// nanos 500000000. A negative duration is clamped to zero before the unsigned conversion, which
// would otherwise turn it into a huge number.
nlohmann::ordered_json duration_json(std::chrono::nanoseconds d) {
    const std::uint64_t ns = d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["secs"] = ns / 1'000'000'000u;
    j["nanos"] = static_cast<std::uint32_t>(ns % 1'000'000'000u);
    return j;
}

// Returns at the first step that fails, so the event goes out only after saving, regenerating and
// any needed reload have succeeded. Steps already done are not rolled back.
Result<bool> toggle_tun_mode(::corvessa::platform::AppHandle& app, bool enable) {
    CLOG_INFO("Toggling TUN mode: {}", word(enable));

    auto manager = settings::SettingsManager::create();
    if (!manager.ok()) return AppError::internal(manager.error().display());
    // Only tun.enable is changed here; the callback leaves the other settings as it received them.
    auto updated = manager->update([&](settings::UserSettings& s) { s.tun.enable = enable; });
    if (!updated.ok()) return AppError::internal(updated.error().display());

    // Reads the settings file afresh, so it sees the value just saved.
    if (auto err = commands::config::runtime::generate_runtime_config())
        return AppError::internal(fmt::format("生成运行时配置失败: {}", *err));

    auto dir = settings::get_data_dir();
    if (!dir.ok()) return AppError::internal(dir.error().display());
    const auto runtime = *dir / "runtime.yaml";

    // A stopped core has nothing to reload, so the regenerated file is simply left on disk and the
    // toggle still succeeds.
    if (CORE_MANAGER().get_status().running) {
        // The path is passed on as text, so one that is not valid UTF-8 is replaced by an empty
        // string.
        const std::string path =
            corvessa::utils::utf8::is_valid(runtime.native()) ? runtime.native() : std::string();
        if (auto st = CORE_MANAGER().api().reload_config(path, true); !st.ok())
            return AppError::internal(st.error().display());
        CLOG_INFO("Mihomo config reloaded with TUN={}", word(enable));
    }

    CLOG_INFO("TUN mode toggled to: {}", word(enable));
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["enabled"] = enable;
    app.emit("tun-status-changed", payload);
    return enable;
}

std::vector<CommandRow> rows() {
    // The proxy status reports the device manager's state; registering the commands is what
    // brings the manager into the program, so the source is wired here.
    commands::system::proxy::set_tun_enabled_reader([] { return get_tun_status(); });
    return {
        {"enable_tun_mode", Mode::Task, [](Call&) { return respond(enable_tun_mode()); }},
        {"disable_tun_mode", Mode::Task,
         [](Call&) { return Reply::resolve(duration_json(disable_tun_mode())); }},
        {"get_tun_status", Mode::Task, [](Call&) { return Reply::resolve(Json(get_tun_status())); }},
        {"toggle_tun_mode", Mode::Task,
         [](Call& c) {
             const bool enable = c.args.boolean("enable");
             return respond(toggle_tun_mode(c.app, enable));
         }},
    };
}

}  // namespace corvessa::commands::system::tun
