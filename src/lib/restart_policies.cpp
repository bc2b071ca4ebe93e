/*
 * Gives both watchers of a dead core the same restart function, and the network monitor also the
 * switch-on of the system proxy.
 */
#include "lib/restart_policies.h"

#include "commands/core.h"
#include "commands/system/proxy.h"
#include "events/status.h"
#include "system/network_monitor.h"

namespace corvessa::lib {

void install_restart_policies() {
    events::status::set_restart_policy(commands::core::restart_core_after_crash);
    // Filled by position: the restart first, the proxy switch-on second.
    system::network_monitor::set_restart_policy(system::network_monitor::RestartPolicy{
        commands::core::restart_core_after_crash, commands::system::proxy::enable_system_proxy});
}

}  // namespace corvessa::lib
