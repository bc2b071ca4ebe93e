// The autostart switch and the service-mode commands. Service mode (a privileged background
// service) does not exist on this platform: those commands answer with a fixed refusal or status.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "utils/error.h"

namespace corvessa::state {
struct AppState;
}

namespace corvessa::commands::system::service {

struct ServiceStatus {
    bool installed = false;
    bool running = false;
    std::string status = "NotSupported";
};
// {"installed","running","status"}
void to_json(nlohmann::ordered_json& j, const ServiceStatus& s);

// Writes or removes the autostart entry; failures are Internal carrying the cause's text.
Status set_auto_launch(bool enabled);
// Whether the entry exists; when that cannot be told, the application state's fallback flag.
bool get_auto_launch(const state::AppState& state);

// Always Internal "Service mode is only supported on Windows".
Status service_unsupported();
ServiceStatus get_service_status();

// set_auto_launch, get_auto_launch, install_service, uninstall_service, start_service,
// stop_service, get_service_status.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::system::service
