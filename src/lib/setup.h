// The setup hook: runs once on the main thread after the main window exists.
#pragma once

#include <filesystem>

#include "platform/application.h"

namespace corvessa::lib {

void setup(platform::Application& app);

// <data home>/<identifier>/logs, or "logs" below the current directory without a data home.
std::filesystem::path log_dir(const platform::AppHandle& app);

}  // namespace corvessa::lib
