// Where the client keeps its files, and opening those folders in the desktop's file manager.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace corvessa::commands::config::directories {

// {"configDir", "dataDir", "mihomoConfigDir"} as texts (ill-formed UTF-8 replaced).
Result<nlohmann::ordered_json> get_app_paths();
Status open_config_dir();
Status open_log_dir();
Status open_cache_dir();

// Starts "xdg-open <path>" from PATH without a shell and without waiting for it.
Status open_directory(const std::filesystem::path& path);

}  // namespace corvessa::commands::config::directories
