// The file module: whole-file reads, crash-safe whole-file writes, owner-only directories and
// the small path helpers shared by the modules that look for files and log paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvessa::utils::file {

// True when the path can be examined and exists; any error reads as "does not exist".
bool path_exists(const std::filesystem::path& p);

// The path as log lines show paths: quoted and escaped like any text (utils/quoted.h).
std::string quoted(const std::filesystem::path& p);

// The file's bytes, or the errno of the failed open or read.
std::variant<std::string, int> read_whole(const std::filesystem::path& path);

// Where reading a whole file failed: at the open (the file is missing or closed to us) or later.
struct ReadFailure {
    bool at_open = false;
    int error = 0;  // errno
};
// The same read, telling a failed open from a failed read.
std::variant<std::string, ReadFailure> read_whole_or_failure(const std::filesystem::path& path);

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

}  // namespace corvessa::utils::file
