// Background tasks the setup hook starts without waiting for them. Subsystems register theirs
// while the application is assembled (before run_application); the setup hook starts the
// tasks of a stage on the shared pool, each with the application handle.
#pragma once

#include <functional>

#include "platform/app_handle.h"

namespace corvessa::lib {

enum class StartupStage {
    BeforeTray,   // after logging is up (the GeoIP database load)
    AfterWindow,  // after the main window is shown (the network-change monitor)
};

void register_startup_task(StartupStage stage, std::function<void(platform::AppHandle&)> task);
void start_startup_tasks(StartupStage stage, platform::AppHandle& app);

// Repairs of what an earlier run that ended abruptly may have left behind (a desktop proxy
// pointing at a port nothing listens on). The setup hook runs them right after logging is up,
// one after the other and waiting for each, before anything else starts.
void register_startup_repair(std::function<void()> repair);
void run_startup_repairs();

}  // namespace corvessa::lib
