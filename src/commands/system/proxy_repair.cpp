/*
 * Decides whether the desktop proxy is a leftover of this client, and clears it only after every
 * test has passed. The tests go from the setting itself to the core and the port, and the first
 * that fails returns without touching the desktop.
 */
#include "commands/system/proxy_repair.h"

#include <string>

#include <fmt/format.h>

#include "commands/system/proxy.h"
#include "config/mihomo.h"
#include "core/manager.h"
#include "system/proxy.h"
#include "utils/logger.h"

namespace corvessa::commands::system::proxy {

namespace sysproxy = corvessa::system::proxy;

StaleProxyRepair repair_stale_system_proxy(const std::function<bool(std::uint16_t)>& port_listened) {
    auto desktop = sysproxy::get_system_proxy_status();
    if (!desktop.ok() || !desktop->enabled || !desktop->http_proxy) return StaleProxyRepair::NotOurs;

    // What this client writes when it connects: the loopback address and its mixed port.
    const std::uint16_t port = read_proxy_port_from_config().value_or(7890);
    const std::string ours = fmt::format("127.0.0.1:{}", port);
    if (*desktop->http_proxy != ours) return StaleProxyRepair::NotOurs;

    const bool core_runs =
        core::manager::CORE_MANAGER().running_mode() != core::manager::RunningMode::NotRunning;
    // An empty port_listened selects the built-in check, where a port that is not available counts
    // as listened on. This is tested besides the core's mode because another process may hold the
    // port.
    const bool listened = port_listened ? port_listened(port) : !config::mihomo::is_port_available(port);
    if (core_runs || listened) return StaleProxyRepair::StillServed;

    CLOG_WARN(
        "Desktop proxy still points at {} from a run that did not end cleanly, and nothing listens "
        "there: turning it off",
        ours);
    if (auto st = sysproxy::clear_system_proxy(); !st.ok()) {
        CLOG_ERROR("Could not turn the stale desktop proxy off: {}", st.error().display());
        return StaleProxyRepair::ClearFailed;
    }
    return StaleProxyRepair::Cleared;
}

}  // namespace corvessa::commands::system::proxy
