// The one search for the core executable. Whatever starts the core (the start and restart
// commands, the status poller's and the network monitor's restarts) launches the file this
// search finds; the start command also runs it first, so that a start without a core fails
// before any file is touched.
#pragma once

#include <filesystem>
#include <optional>

#include "utils/error.h"

namespace corvessa::core::executable {

// The places searched, in order: beside the program (and its sidecar, bin and Resources
// folders), the data directory's bin folder, the development tree (its bin folder, then the
// stand-in core of its build), the working directory's bin folder.
struct BinarySearch {
    std::filesystem::path exe_dir;
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> dev_dir;
    std::optional<std::filesystem::path> cwd;
};
// The first place that exists; 1002 when none does (the places are logged).
Result<std::filesystem::path> find_mihomo_binary(const BinarySearch& where);
// The search from this program's own places: its executable's directory, the data directory,
// the development source variable CORVESSA_DEV_DIR and the working directory.
Result<std::filesystem::path> get_mihomo_binary_path();
// Test seam: the program's own executable path (nullopt restores /proc/self/exe).
void set_exe_path_for_testing(std::optional<std::filesystem::path> exe);

}  // namespace corvessa::core::executable
