/*
 * Turns a log event into text, as one JSON object per line or as a console block, and derives a
 * file name and target from a source path. Both renderers append to the caller's string and leave
 * what it already holds. In the JSON form, messages, names and string values pass through
 * append_json_string, which escapes them and replaces bad UTF-8; the console form writes them raw.
 * The targets built by site_info_for have the same "::" form as the prefixes in LogFilter.
 */
#include "utils/log_format.h"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "utils/log_filter.h"

namespace corvessa::utils::logger {

namespace {

// Length of the valid UTF-8 sequence at the start of `p`, or 0.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t n) {
    // Needs n of at least 1. A sequence cut off by the end of the text gives 0, because cont
    // checks the bound before it reads.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
    // C0 and C1 could only start overlong forms of ASCII, so they fall through to 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        if (c == 0xED && p[1] > 0x9F) return 0;  // surrogates
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
        if (c == 0xF4 && p[1] > 0x8F) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

bool plain_json_byte(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

void append_field_value(std::string& out, const Field& f) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                append_json_string(out, v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                if (std::isfinite(v))
                    fmt::format_to(std::back_inserter(out), "{}", v);
                else
                    out += "null";  // JSON has no NaN or infinity
            } else {
                fmt::format_to(std::back_inserter(out), "{}", v);
            }
        },
        f.value);
}

// Console counterpart of append_field_value: strings go out without quotes or escapes, and
// non-finite doubles as fmt spells them, since this text need not be JSON.
void append_field_plain(std::string& out, const Field& f) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                out += v;
            else if constexpr (std::is_same_v<T, bool>)
                out += v ? "true" : "false";
            else
                fmt::format_to(std::back_inserter(out), "{}", v);
        },
        f.value);
}

std::string_view level_colour(Level l) {
    switch (l) {
        case Level::Trace:
            return "\x1b[35m";
        case Level::Debug:
            return "\x1b[34m";
        case Level::Info:
            return "\x1b[32m";
        case Level::Warn:
            return "\x1b[33m";
        case Level::Error:
            return "\x1b[31m";
    }
    return "";
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    out.push_back('"');
    std::size_t i = 0;
    while (i < n) {
        if (plain_json_byte(p[i])) {
            // A whole run of plain bytes goes out in one append instead of byte by byte.
            std::size_t j = i + 1;
            while (j < n && plain_json_byte(p[j])) ++j;
            out.append(s.data() + i, j - i);
            i = j;
            continue;
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
            }
            ++i;
            continue;
        }
        std::size_t len = utf8_sequence_length(p + i, n - i);
        if (len == 0) {
            // U+FFFD stands in for one bad byte, and the scan resumes at the next. In E2 82 41 the
            // third byte is no continuation, so E2 and 82 are each replaced and 41 is copied as
            // "A".
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
    out.push_back('"');
}

// The line feed at the end is the only raw one, since those inside the texts are escaped; a reader
// can therefore split the output at line feeds.
void append_json_line(std::string& out, const EventView& e) {
    out += "{\"timestamp\":\"";
    out += time::format_rfc3339(e.time, time::Fraction::Micros, time::Suffix::Z);
    out += "\",\"level\":\"";
    out += level_name(e.level);
    out += "\",\"fields\":{\"message\":";
    append_json_string(out, e.message);
    for (const Field& f : e.fields) {
        out.push_back(',');
        append_json_string(out, f.name);
        out.push_back(':');
        append_field_value(out, f);
    }
    out += "},\"target\":";
    append_json_string(out, e.target);
    if (!e.filename.empty()) {
        out += ",\"filename\":";
        append_json_string(out, e.filename);
    }
    if (e.line > 0) fmt::format_to(std::back_inserter(out), ",\"line_number\":{}", e.line);
    out += "}\n";
}

void append_console_text(std::string& out, const EventView& e, bool colour) {
    // Without colour these are empty, so one sequence of appends serves both cases with the same
    // layout.
    const std::string_view reset = colour ? "\x1b[0m" : "";
    const std::string_view dim = colour ? "\x1b[2m" : "";
    const std::string_view bold = colour ? "\x1b[1m" : "";
    out += "  ";
    out += dim;
    out += time::format_rfc3339(e.time, time::Fraction::Micros, time::Suffix::Z);
    out += reset;
    out += ' ';
    if (colour) out += level_colour(e.level);
    // Right-aligned to five characters, the length of the longest level name, so that targets line
    // up: " INFO" under "ERROR".
    fmt::format_to(std::back_inserter(out), "{:>5}", level_name(e.level));
    out += reset;
    out += ' ';
    out += bold;
    out += e.target;
    out += reset;
    out += ": ";
    out += e.message;
    for (const Field& f : e.fields) {
        out += ", ";
        out += f.name;
        out += ": ";
        append_field_plain(out, f);
    }
    out.push_back('\n');
    if (!e.filename.empty()) {
        out += "    ";
        out += dim;
        out += "at ";
        out += e.filename;
        if (e.line > 0) fmt::format_to(std::back_inserter(out), ":{}", e.line);
        out += reset;
        out.push_back('\n');
    }
    // The blank line ends the block, whose length varies with the file name and with line feeds in
    // the message.
    out.push_back('\n');
}

// Cuts the path down to its place in the source tree, then turns that into a target. With root
// "/w/app", "/w/app/src/utils/http.cpp" gives the file name "src/utils/http.cpp" and the target
// "corvessa_lib::utils::http"; "/w/app/tests/log.cpp" is outside src and gives "tests::log".
detail::SiteInfo site_info_for(std::string_view file, std::string_view source_root) {
    std::string_view rel = file;
    // The slash check keeps root "/w/app" from matching "/w/app2/x.cpp"; the root is expected
    // without a trailing slash.
    if (!source_root.empty() && rel.size() > source_root.size() &&
        rel.substr(0, source_root.size()) == source_root && rel[source_root.size()] == '/') {
        rel.remove_prefix(source_root.size() + 1);
    } else if (std::size_t pos = rel.rfind("/src/"); pos != std::string_view::npos) {
        // Takes the last "/src/" and keeps "src/" itself, which the target step below looks for.
        rel.remove_prefix(pos + 1);
    }
    while (rel.substr(0, 2) == "./") rel.remove_prefix(2);
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);

    detail::SiteInfo info;
    info.filename = std::string(rel);

    // The extension is cut only when its dot is in the last path component: in "v1.2/main" the dot
    // belongs to a directory and stays.
    std::string_view module = rel;
    if (std::size_t dot = module.rfind('.');
        dot != std::string_view::npos && module.find('/', dot) == std::string_view::npos)
        module = module.substr(0, dot);
    std::string target;
    if (module.substr(0, 4) == "src/") {
        module.remove_prefix(4);
        target = "corvessa_lib";
        // The library's root file names the library itself.
        if (module == "lib") module = {};
    }
    for (std::size_t start = 0; start < module.size();) {
        std::size_t slash = module.find('/', start);
        std::string_view part =
            module.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Skips the empty parts that doubled slashes leave; the separator is added only after
        // something, so a target never starts with "::".
        if (!part.empty()) {
            if (!target.empty()) target += "::";
            target += part;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    info.target = std::move(target);
    return info;
}

}  // namespace corvessa::utils::logger
