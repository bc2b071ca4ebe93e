// The per-user autostart entry: a desktop entry in <XDG config home>/autostart that starts the
// program when the user logs in to the desktop. Blocking file work; callers run it on the pool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace corvessa::system::autostart::linux {

// <user config dir>/autostart/<display name, lower-cased>.desktop. Fails with Internal
// "Cannot find config directory" when the user's configuration directory is unknown.
Result<std::filesystem::path> get_desktop_path();

// Writes the entry whole (temporary file, then rename) or removes it. Removal never fails once
// the path is known.
Status set_auto_start(bool enabled, bool start_minimized);

// Whether any file exists at the entry's path (its content is not read).
Result<bool> get_auto_start_status();

// The entry's ten lines for this display name and Exec value.
std::string desktop_entry_content(std::string_view display_name, std::string_view exec_value);

// A path as one argument of a desktop entry's Exec key: unchanged when it holds no reserved
// character, else in double quotes with the format's escapes; "%" is always doubled and the
// string-value escapes (backslash, line breaks, tabs) are applied last.
std::string exec_argument(std::string_view path);

// Test seam: the running executable's path (nullopt restores /proc/self/exe).
void set_executable_path_for_testing(std::optional<std::filesystem::path> exe);

}  // namespace corvessa::system::autostart::linux
