/*
 * Answers small queries of the front end from constants and from the shared application state,
 * without changing either. The version, layout variant and event names are fixed and run as Sync
 * rows, while the connection flag and traffic figures are read from call.state and run as Task
 * rows.
 */
#include "commands/shell.h"

#include "constants.h"
#include "state/app_state.h"

namespace corvessa::commands::shell {

namespace {

// The design number of the sign-in view's right pane.
constexpr int kAuthRightUiVariant = 2;

Reply get_version(Call&) {
    return Reply::resolve(Json(std::string(constants::kVersion)));
}

Reply get_auth_right_ui_variant(Call&) {
    return Reply::resolve(Json(kAuthRightUiVariant));
}

// Built from named members, so the keys go out in ascending order.
Reply get_event_names(Call&) {
    // The keys are what the front end looks up and the values are the event names themselves, so
    // both sides must agree on them.
    Json names = Json::object();
    names["connectionChange"] = "connection-change";
    names["coreStatusChange"] = "core-status-change";
    names["errorOccurred"] = "error-occurred";
    names["logMessage"] = "log-message";
    names["trafficUpdate"] = "traffic-update";
    return Reply::resolve(std::move(names));
}

Reply get_connection_status(Call& call) {
    return Reply::resolve(Json(call.state.is_connected.get()));
}

Reply get_traffic_stats(Call& call) {
    // Read once into a local, so the four figures below come from the same get() and not from four
    // separate reads.
    const state::TrafficStats s = call.state.traffic_stats.get();
    Json out = Json::object();
    out["upload"] = s.upload;
    out["download"] = s.download;
    out["upload_speed"] = s.upload_speed;
    out["download_speed"] = s.download_speed;
    return Reply::resolve(std::move(out));
}

}  // namespace

std::vector<CommandRow> rows() {
    return {
        {"get_version", Mode::Sync, get_version},
        {"get_auth_right_ui_variant", Mode::Sync, get_auth_right_ui_variant},
        {"get_event_names", Mode::Sync, get_event_names},
        {"get_connection_status", Mode::Task, get_connection_status},
        {"get_traffic_stats", Mode::Task, get_traffic_stats},
    };
}

}  // namespace corvessa::commands::shell
