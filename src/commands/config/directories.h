// Where the client keeps its files, and opening those folders in the desktop's file manager.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace corvessa::commands::config::directories {

// {"configDir", "dataDir", "mihomoConfigDir"} as texts (ill-formed UTF-8 replaced).
Result<nlohmann::ordered_json> get_app_paths();
Status open_config_dir();
Status open_log_dir();
Status open_cache_dir();

// Starts "xdg-open <target>" from PATH without a shell and without waiting for it; `what`
// names the target in the error ("Failed to open <what>: ...").
Status open_with_desktop(const std::string& target, std::string_view what);
Status open_directory(const std::filesystem::path& path);

}  // namespace corvessa::commands::config::directories
