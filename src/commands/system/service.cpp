/*
 * Switches autostart through the system module and answers the service-mode commands with fixed
 * results. The four service actions share one handler that returns the same error, while the
 * status query resolves normally. Only the autostart pair reads or changes anything outside this
 * code.
 */
#include "commands/system/service.h"

#include "state/app_state.h"
#include "system/autostart.h"
#include "utils/logger.h"

namespace corvessa::commands::system::service {

namespace autostart = corvessa::system::autostart::linux;

void to_json(nlohmann::ordered_json& j, const ServiceStatus& s) {
    // The fresh object drops whatever j held, and ordered_json keeps the keys in the order they
    // are added.
    j = nlohmann::ordered_json::object();
    j["installed"] = s.installed;
    j["running"] = s.running;
    j["status"] = s.status;
}

Status set_auto_launch(bool enabled) {
    CLOG_INFO("Setting auto launch: {}", enabled);
    if (auto st = autostart::set_auto_start(enabled, true); !st.ok())
        return AppError::internal(st.error().display());
    CLOG_INFO("Auto launch set to: {}", enabled);
    return {};
}

bool get_auto_launch(const state::AppState& state) {
    // A readable status wins even when it is false; the application state is read only when the
    // status call fails.
    if (auto status = autostart::get_auto_start_status(); status.ok()) return *status;
    return state.ui_defaults.read([](const state::InterfaceDefaults& d) { return d.auto_launch; });
}

Status service_unsupported() {
    return AppError::internal("Service mode is only supported on Windows");
}

ServiceStatus get_service_status() {
    // The struct's defaults are the whole answer: not installed, not running, "NotSupported".
    return ServiceStatus{};
}

std::vector<CommandRow> rows() {
    auto unsupported = [](Call&) { return respond(service_unsupported()); };
    return {
        {"set_auto_launch", Mode::Task,
         [](Call& c) {
             const bool enabled = c.args.boolean("enabled");
             return respond(set_auto_launch(enabled));
         }},
        {"get_auto_launch", Mode::Task,
         [](Call& c) { return Reply::resolve(Json(get_auto_launch(c.state))); }},
        {"install_service", Mode::Task, unsupported},
        {"uninstall_service", Mode::Task, unsupported},
        {"start_service", Mode::Task, unsupported},
        {"stop_service", Mode::Task, unsupported},
        {"get_service_status", Mode::Task, [](Call&) { return Reply::resolve(Json(get_service_status())); }},
    };
}

}  // namespace corvessa::commands::system::service
