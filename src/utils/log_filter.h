// Which events pass: a list of directives, each a target prefix (or none, for every target)
// with the most verbose level it lets through. Written as "info" or "target=level,...".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/logger.h"

namespace corvessa::utils::logger {

// The environment variable whose directives replace the default filter.
inline constexpr const char* kFilterEnvVar = "SPDLOG_LEVEL";
// The desktop framework's own events stay at info by default.
inline constexpr std::string_view kFrameworkTarget = "corvessa_lib::platform";
// The program's own framework plugin logs under its own target and is treated like the framework.
inline constexpr std::string_view kPluginTarget = "vpn_plugin";

class LogFilter {
public:
    struct Directive {
        std::string target;          // empty: every target
        std::optional<Level> level;  // nullopt: "off"
    };

    // "debug", "corvessa_lib::core=trace,warn", ... Levels: trace, debug, info, warn (warning),
    // error (err, critical), off; case-insensitive. nullopt when any entry does not parse or
    // there is no entry at all.
    static std::optional<LogFilter> parse(std::string_view directives);

    // The configured level for every target and info for the framework's and the plugin's targets.
    static LogFilter defaults(Level configured);

    // The directive with the longest matching target prefix decides; without one the
    // target-less directive does; without that, nothing passes.
    bool enabled(std::string_view target, Level level) const;

    // The most verbose level any directive lets through; nullopt when everything is off.
    std::optional<Level> most_verbose() const;

    const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_;
};

std::string_view level_name(Level level);  // "TRACE" ... "ERROR"

}  // namespace corvessa::utils::logger
