// The machine record shared by get_system_info and the diagnostics.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace corvessa::commands::system {

struct SystemInfo {
    std::string os = "linux";
    std::string os_version;
    std::string arch;
    std::string hostname;
    bool operator==(const SystemInfo&) const = default;
};
// {"os","osVersion","arch","hostname"}
void to_json(nlohmann::ordered_json& j, const SystemInfo& info);

}  // namespace corvessa::commands::system
