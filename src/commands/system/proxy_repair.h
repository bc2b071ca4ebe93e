// The start-up repair of a desktop proxy that an earlier run left pointing at its own port: a
// client killed while connected never cleared it, and with nothing listening there the desktop
// has no network.
#pragma once

#include <cstdint>
#include <functional>

namespace corvessa::commands::system::proxy {

enum class StaleProxyRepair : std::uint8_t {
    Cleared,      // it pointed at this client's address and port with nothing there: now off
    NotOurs,      // off, unreadable, or pointing at another host or port: left alone
    StillServed,  // ours, but a core runs or something listens there: left alone
    ClearFailed,  // ours and dead, but the desktop could not be written
};

// Reads the desktop proxy; when it is on and points at 127.0.0.1 and this client's mixed port
// (from its configuration file, else 7890), while no core of this client runs and nothing listens
// on that port, turns it off and logs it. `port_listened` tells whether something accepts
// connections on 127.0.0.1 at a port (tests replace it).
StaleProxyRepair repair_stale_system_proxy(const std::function<bool(std::uint16_t)>& port_listened = {});

}  // namespace corvessa::commands::system::proxy
