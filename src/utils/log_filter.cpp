/*
 * Parses a list of log directives and decides with it which events pass. LogFilter::parse and
 * defaults build the list; enabled looks through it for the directive that fits an event's target,
 * and most_verbose sums it up as one level. The comparisons in both rely on Level's values rising
 * from Trace to Error.
 */
#include "utils/log_filter.h"

#include <algorithm>
#include <cctype>

namespace corvessa::utils::logger {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

struct ParsedLevel {
    // Tells a word that is no level from "off", since level is empty for both.
    bool ok = false;
    std::optional<Level> level;  // nullopt: "off"
};

ParsedLevel parse_level(std::string_view word) {
    std::string w;
    for (char c : word) w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (w == "trace") return {true, Level::Trace};
    if (w == "debug") return {true, Level::Debug};
    if (w == "info") return {true, Level::Info};
    if (w == "warn" || w == "warning") return {true, Level::Warn};
    if (w == "error" || w == "err" || w == "critical") return {true, Level::Error};
    if (w == "off") return {true, std::nullopt};
    return {};
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
    });
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warn:
            return "WARN";
        case Level::Error:
            return "ERROR";
    }
    return "INFO";
}

std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
    LogFilter f;
    while (true) {
        std::size_t comma = directives.find(',');
        std::string_view entry = trim(directives.substr(0, comma));
        // Empty entries are skipped, so "info," parses like "info"; a list of nothing else is
        // refused after the loop.
        if (!entry.empty()) {
            std::size_t eq = entry.find('=');
            if (eq == std::string_view::npos) {
                ParsedLevel level = parse_level(entry);
                if (!level.ok) return std::nullopt;
                f.directives_.push_back({std::string(), level.level});
            } else {
                std::string_view target = trim(entry.substr(0, eq));
                // Only the first '=' splits, so "a=b=info" leaves "b=info" as the level and the
                // whole list is refused.
                ParsedLevel level = parse_level(trim(entry.substr(eq + 1)));
                if (!level.ok || !valid_target(target)) return std::nullopt;
                f.directives_.push_back({std::string(target), level.level});
            }
        }
        if (comma == std::string_view::npos) break;
        directives.remove_prefix(comma + 1);
    }
    if (f.directives_.empty()) return std::nullopt;
    return f;
}

LogFilter LogFilter::defaults(Level configured) {
    LogFilter f;
    f.directives_.push_back({std::string(), configured});
    // A matching prefix beats the target-less entry in both directions: with configured at Error,
    // these targets still pass at info.
    f.directives_.push_back({std::string(kFrameworkTarget), Level::Info});
    f.directives_.push_back({std::string(kPluginTarget), Level::Info});
    return f;
}

// With "info,a=warn,a::b=trace", target "a::b::c" matches prefixes of 1 and 4 characters; the
// longer one decides and Debug passes. Prefixes are plain text, so "a::b" also covers "a::bc". Of
// two equal prefixes the later wins.
bool LogFilter::enabled(std::string_view target, Level level) const {
    const Directive* best = nullptr;
    const Directive* fallback = nullptr;
    for (const auto& d : directives_) {
        if (d.target.empty()) {
            fallback = &d;  // the last target-less directive wins
        } else if (target.substr(0, d.target.size()) == d.target &&
                   (best == nullptr || d.target.size() >= best->target.size())) {
            best = &d;
        }
    }
    const Directive* decide = best != nullptr ? best : fallback;
    // An "off" for a matching target blocks the event; it does not fall back to the target-less
    // directive.
    if (decide == nullptr || !decide->level) return false;
    return level >= *decide->level;
}

// An upper bound for enabled: in "trace,warn" the later entry decides there, yet this gives Trace.
std::optional<Level> LogFilter::most_verbose() const {
    std::optional<Level> out;
    for (const auto& d : directives_) {
        if (d.level && (!out || *d.level < *out)) out = d.level;
    }
    return out;
}

}  // namespace corvessa::utils::logger
