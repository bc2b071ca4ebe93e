// Two separate TUN roads. The device commands drive the program's own TUN device (enable,
// disable, status). The toggle switches the proxy core's own TUN mode through the settings and
// the runtime configuration, reloads a running core and announces "tun-status-changed".
#pragma once

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "utils/error.h"

namespace corvessa::platform {
class AppHandle;
}

namespace corvessa::commands::system::tun {

// Failures are Internal carrying the manager error's display text.
Status enable_tun_mode();
std::chrono::nanoseconds disable_tun_mode();
bool get_tun_status();

// {"secs": whole seconds, "nanos": the rest}
nlohmann::ordered_json duration_json(std::chrono::nanoseconds d);

// Stores tun.enable, rebuilds runtime.yaml, has a running core reload it (forced), then emits
// "tun-status-changed" {"enabled"} through `app`. Answers the value asked for.
Result<bool> toggle_tun_mode(::corvessa::platform::AppHandle& app, bool enable);

// enable_tun_mode, disable_tun_mode, get_tun_status, toggle_tun_mode. Also makes the device
// manager the source of get_proxy_status's "tunEnabled".
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::system::tun
