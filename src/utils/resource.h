// Files shipped with the application (the core's geodata) and their copy into the data
// directory when missing there or older than the shipped one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "utils/error.h"

namespace corvessa::platform {
class AppHandle;
}

namespace corvessa::utils::resource {

// The application's resource directory: <exe dir>/resources (the installed layout), unless a
// test set another one.
std::optional<std::filesystem::path> resource_dir();
void set_resource_dir_for_testing(std::optional<std::filesystem::path> dir);

// Where a shipped resource is: the resource directory, else <CORVESSA_DEV_DIR>/resources.
std::optional<std::filesystem::path> find_resource(const std::string& name);

// Copies the shipped `name` into `dest_dir` when it is missing there or the shipped copy is
// newer. Failures are logged, never reported.
void copy_resource_if_needed(platform::AppHandle& app, const std::string& name,
                             const std::filesystem::path& dest_dir);

// The geodata the core needs ("geoip.metadb", "geosite.dat") in the data directory.
Status ensure_geodata_for_core();

}  // namespace corvessa::utils::resource
