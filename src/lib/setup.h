// The start hook (once this launch is the running instance, before any window: logging and the
// background work that need not wait for the window) and the setup hook (once the main window
// exists: the repairs, the tray, showing the window, the rest).
#pragma once

#include <filesystem>

#include "platform/application.h"

namespace corvessa::lib {

void start(platform::Application& app);
void setup(platform::Application& app);

// <data home>/<identifier>/logs, or "logs" below the current directory without a data home.
std::filesystem::path log_dir(const platform::AppHandle& app);

}  // namespace corvessa::lib
