// What the page and support need to know of the machine: the layout to mount (always the
// desktop one here), the operating system's name and version, the architecture and host name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "commands/system/system_info.h"

namespace corvessa::commands::system::platform {

// The architecture the program was built for ("x86_64", "aarch64", ...).
std::string_view build_arch();

// PRETTY_NAME of /etc/os-release without its double quotes, else "Linux".
std::string get_os_version();
SystemInfo get_system_info();
// {"platform":"desktop","os":"linux","arch",...,"version",...,"isMobile":false,"isTv":false,"isDesktop":true}
nlohmann::ordered_json get_platform_info();

// The files read above; tests point them elsewhere (nullopt restores /etc/...).
struct SystemFiles {
    std::filesystem::path os_release = "/etc/os-release";
    std::filesystem::path hostname = "/etc/hostname";
};
void set_system_files_for_testing(std::optional<SystemFiles> files);

// Splits text into lines as the log and os-release readers need: at line feeds, a carriage
// return before a line feed dropped, no empty last line after a final line feed.
std::vector<std::string_view> text_lines(std::string_view text);

// get_platform_info, get_system_info.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::system::platform
