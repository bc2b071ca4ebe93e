// The application's own directories at start: owner-only rights, and no temporary files left by
// a write that a kill cut short.
#pragma once

#include <filesystem>

namespace corvessa::lib {

// Makes the data directory and the log directory owner-only (0700), creating them when missing.
// Needs the application handle.
void make_own_directories_private(const std::filesystem::path& log_dir);

// Removes the temporary files that killed writes left in the data, core-configuration and
// settings directories, and logs each.
void remove_stray_temporaries();

}  // namespace corvessa::lib
