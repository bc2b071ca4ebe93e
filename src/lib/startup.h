// Background tasks the start and setup hooks start without waiting for them. Subsystems register
// theirs while the application is assembled (before run_application); the hooks start the tasks
// of a stage on the shared pool, each with the application handle.
#pragma once

#include <functional>

#include "platform/app_handle.h"

namespace corvessa::lib {

enum class StartupStage {
    LoggingUp,    // as soon as logging is up, before the window exists (panel discovery)
    BeforeTray,   // once the window exists, after the repairs (the GeoIP database load)
    AfterWindow,  // after the main window is shown (the network-change monitor)
};

void register_startup_task(StartupStage stage, std::function<void(platform::AppHandle&)> task);
void start_startup_tasks(StartupStage stage, platform::AppHandle& app);

// Repairs of what an earlier run that ended abruptly may have left behind (a desktop proxy
// pointing at a port nothing listens on). The setup hook runs them first, one after the other
// and waiting for each, before the tray and the window's showing.
void register_startup_repair(std::function<void()> repair);
void run_startup_repairs();

}  // namespace corvessa::lib
