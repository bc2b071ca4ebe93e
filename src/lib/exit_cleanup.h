// The exit clean-up: turn the desktop's system proxy off, then stop the proxy core unless it
// runs in service mode. The subsystems that own these steps register them here; a step nobody
// registered does nothing. Each step runs on its own thread with a bound on the wait, so
// quitting never hangs and the second step runs even when the first one is stuck.
#pragma once

#include <chrono>
#include <functional>

namespace corvessa::lib {

struct ExitHooks {
    std::function<void()> clear_system_proxy;
    // Whether the core runs in service mode (then it is left running).
    std::function<bool()> core_in_service_mode;
    std::function<void()> stop_core;
};

struct ExitBounds {
    std::chrono::milliseconds system_proxy{4000};
    std::chrono::milliseconds core{6000};
};

struct ExitOutcome {
    bool system_proxy_done = false;  // the step finished within its bound (or had no hook)
    bool core_stop_called = false;
    bool core_done = false;
};

void register_clear_system_proxy(std::function<void()> step);
void register_core_exit(std::function<bool()> in_service_mode, std::function<void()> stop_core);
ExitHooks registered_exit_hooks();

ExitOutcome run_exit_cleanup(const ExitHooks& hooks, ExitBounds bounds = {});

}  // namespace corvessa::lib
