#include "lib/exit_steps.h"

#include <chrono>

#include "api/cache.h"
#include "commands/events.h"
#include "core/manager.h"
#include "lib/exit_cleanup.h"
#include "system/network_monitor.h"
#include "system/proxy.h"
#include "system/proxy_guard.h"

namespace corvessa::lib {

void register_exit_steps() {
    // First whatever could undo the clean-up or still emit into the window: the guard would point
    // the desktop back at the core right after it was cleared, the monitor could restart the core
    // and re-enable the proxy, the status poller could restart the core.
    register_exit_stop("the proxy guard", [] { system::proxy::PROXY_GUARD().stop(); });
    register_exit_stop("the network monitor", [] { system::network_monitor::NETWORK_MONITOR().stop(); });
    register_exit_stop("the event pollers", [] {
        (void)commands::events::stop_all_events_and_wait(std::chrono::milliseconds(2500));
    });
    register_exit_stop("the user refresh", api::cache::stop_refresh_task);
    // Then the desktop proxy off, then the core, which stops unless a service runs it.
    register_clear_system_proxy([] { (void)system::proxy::clear_system_proxy(); });
    register_core_exit(core::manager::core_in_service_mode, core::manager::stop_core_at_exit);
}

}  // namespace corvessa::lib
