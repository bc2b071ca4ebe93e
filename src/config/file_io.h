// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvessa::config::file_io {

// The file's bytes, or the errno of the failed open or read.
std::variant<std::string, int> read_whole(const std::filesystem::path& path);

// Writes the bytes to a new file beside `path`, flushes it and renames it over `path`, so a
// reader sees either the old content or the new, never a partial file. An existing file's
// permission bits are kept. Returns 0 or the errno of the failed step.
int write_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same for files that hold secrets: the new file is owner-only (0600) whatever the old one was.
int write_private_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates the directory with its missing parents and makes it owner-only (0700), also when it
// existed with wider rights. Returns 0 or the errno of the failed step.
int make_private_dir(const std::filesystem::path& dir);

// Removes what a killed write of this module left in `dir`: its temporary files
// (".<name>.<pid>.<n>.tmp") whose writing process no longer runs. Returns the files removed.
std::vector<std::filesystem::path> remove_stray_temporaries(const std::filesystem::path& dir);

}  // namespace corvessa::config::file_io
