// The blocking steps of the TUN device manager: the privilege probe, the elevation request and
// the `ip` command lines. Every program runs with an argument vector, never through a shell.
#pragma once

#include <string>
#include <vector>

#include "system/tun.h"
#include "utils/error.h"

namespace corvessa::system::tun {

// Root or CAP_NET_ADMIN in effect; false when the privileges cannot be read.
bool check_net_admin_capability(const PrivilegeReader& reader);

// The first elevation try, then the second. PermissionDenied "E2001: Permission denied" when
// the second exits non-zero; "Failed to request elevation: ..." when it cannot be started.
Status request_elevation(const TunHooks& hooks);

struct CreatedDevice {
    std::string name;
    bool created_now = false;  // false when the device was there already
};
// Creates the device (an existing device of that name is kept, with a warning) and brings it
// up. A device this call created is removed again when bringing it up fails.
Result<CreatedDevice> create_tun_device(const TunHooks& hooks, const std::string& name);

// Adds the address to the device; an address the device already carries counts as added.
Status configure_routes(const TunHooks& hooks, const std::string& address, const std::string& name);
// Flushes the device's addresses; a failure is logged.
void remove_routes(const TunHooks& hooks, const std::string& name);
// Brings the device down and deletes it; failures are logged.
void destroy_tun_device(const TunHooks& hooks, const std::string& name);

// Whether the `ip -o addr show` output lists the address on some line.
bool address_listed(const std::string& ip_output, const std::string& address);

}  // namespace corvessa::system::tun
