/*
 * Picks the reportable message out of one output line: a panic line is taken whole, otherwise
 * logfmt_value() must find an error level and then a non-empty msg, and capped() limits either
 * result.
 */
#include "core/error_line.h"

namespace corvessa::core::error_line {

namespace {

constexpr std::size_t kMaxBytes = 500;

// The value of `key=` in a logfmt line: a Go-quoted text (escapes undone) or a bare word.
std::optional<std::string> logfmt_value(std::string_view line, std::string_view key) {
    std::size_t at = 0;
    for (;;) {
        at = line.find(key, at);
        if (at == std::string_view::npos) return std::nullopt;
        const bool starts_field = at == 0 || line[at - 1] == ' ';
        if (starts_field && at + key.size() < line.size() && line[at + key.size()] == '=') break;
        // Stepping past the rejected match keeps the loop moving; "level" inside "loglevel=" fails
        // the field test and the search goes on.
        at += key.size();
    }
    std::size_t i = at + key.size() + 1;
    std::string out;
    if (i < line.size() && line[i] == '"') {
        // A missing closing quote is tolerated: the value then runs to the end of the line.
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                c = line[++i];
                if (c == 'n')
                    c = ' ';
                else if (c == 't')
                    c = ' ';
            }
            out.push_back(c);
        }
        return out;
    }
    while (i < line.size() && line[i] != ' ') out.push_back(line[i++]);
    return out;
}

std::string capped(std::string s) {
    if (s.size() <= kMaxBytes) return s;
    // s[cut] is the first byte dropped: with a three-byte character at 499 to 501, cut moves from
    // 500 to 499 and the whole character goes.
    std::size_t cut = kMaxBytes;
    // Never cut inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
    return s;
}

}  // namespace

std::optional<std::string> core_error_message(std::string_view line, bool from_stderr) {
    if (from_stderr && line.rfind("panic: ", 0) == 0) return capped(std::string(line));
    auto level = logfmt_value(line, "level");
    if (!level || (*level != "error" && *level != "fatal")) return std::nullopt;
    auto msg = logfmt_value(line, "msg");
    if (!msg || msg->empty()) return std::nullopt;
    return capped(std::move(*msg));
}

}  // namespace corvessa::core::error_line
