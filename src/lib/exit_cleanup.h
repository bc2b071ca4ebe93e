// The exit clean-up, one ordered step: first stop whatever could undo it or still reach the
// window (the proxy guard, the network monitor, the event pollers, the user refresh), then turn
// the desktop's system proxy off, then stop the proxy core unless it runs in service mode, and
// last drop the process-wide application handle, whose window goes away right after. The
// subsystems that own these steps register them here; a step nobody registered does nothing.
// Each step runs on its own thread with a bound on the wait, so quitting never hangs and the
// later steps run even when an earlier one is stuck.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace corvessa::lib {

struct ExitStop {
    std::string what;  // names the loop in the log when its stop overruns the bound
    std::function<void()> stop;
};

struct ExitHooks {
    std::function<void()> clear_system_proxy;
    // Whether the core runs in service mode (then it is left running).
    std::function<bool()> core_in_service_mode;
    std::function<void()> stop_core;
    // Run first, in this order, each before the next.
    std::vector<ExitStop> stop_background;
    // Run last.
    std::function<void()> drop_app_handle;
};

struct ExitBounds {
    std::chrono::milliseconds system_proxy{4000};
    std::chrono::milliseconds core{6000};
    std::chrono::milliseconds each_background_stop{3000};
};

struct ExitOutcome {
    bool system_proxy_done = false;  // the step finished within its bound (or had no hook)
    bool core_stop_called = false;
    bool core_done = false;
    bool background_stopped = false;  // every stop finished within its bound
};

void register_clear_system_proxy(std::function<void()> step);
void register_core_exit(std::function<bool()> in_service_mode, std::function<void()> stop_core);
// Adds a stop of a background loop, after those registered before it; registering the same
// name again replaces that stop in its place (nullptr removes it).
void register_exit_stop(std::string what, std::function<void()> stop);
// The registered steps, with the drop of the process-wide application handle as the last one.
ExitHooks registered_exit_hooks();

ExitOutcome run_exit_cleanup(const ExitHooks& hooks, ExitBounds bounds = {});

}  // namespace corvessa::lib
