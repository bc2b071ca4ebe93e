// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace corvessa::config::file_io {

// The file's bytes, or the errno of the failed open or read.
std::variant<std::string, int> read_whole(const std::filesystem::path& path);

// Writes the bytes to a new file beside `path`, flushes it and renames it over `path`, so a
// reader sees either the old content or the new, never a partial file. An existing file's
// permission bits are kept. Returns 0 or the errno of the failed step.
int write_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same for files that hold secrets: the new file is owner-only (0600) whatever the old one was.
int write_private_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvessa::config::file_io
