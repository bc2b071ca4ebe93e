// Small file-system helpers shared by the modules that look for files and log paths.
#pragma once

#include <filesystem>
#include <string>

namespace corvessa::utils::file {

// True when the path can be examined and exists; any error reads as "does not exist".
bool path_exists(const std::filesystem::path& p);

// The path in double quotes with quotes and backslashes escaped, as log lines show paths.
std::string quoted(const std::filesystem::path& p);

}  // namespace corvessa::utils::file
