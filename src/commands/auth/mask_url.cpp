#include "commands/auth/mask_url.h"

#include <cstdint>
#include <vector>

namespace corvessa::commands::auth {

namespace mask_url_detail {

namespace {

// The sets for paths, queries and user info build on each other: SpecialQuery is Query plus the
// apostrophe, Path holds all of Query's characters, and Userinfo holds all of Path's.
enum class EncodeSet : std::uint8_t { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    // Controls, DEL and bytes outside ASCII belong to every set, so UTF-8 text is escaped byte by
    // byte. '%' belongs to none, which is what lets existing escapes through.
    if (c < 0x20 || c > 0x7E) return true;
    auto any = [c](std::string_view chars) {
        return chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    switch (set) {
        case EncodeSet::C0:
            return false;
        case EncodeSet::Fragment:
            return any(" \"<>`");
        case EncodeSet::Query:
            return any(" \"#<>");
        case EncodeSet::SpecialQuery:
            return any(" \"#<>'");
        case EncodeSet::Path:
            return any(" \"#<>?`{}");
        case EncodeSet::Userinfo:
            return any(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

// Percent-encodes the bytes of the set; existing escapes ("%41") pass unchanged.
std::string encode(std::string_view s, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            // The high four bits come first: the UTF-8 bytes C3 A9 become "%C3%A9".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

// Works on ASCII alone and ignores the locale, so the bytes of UTF-8 characters pass unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// -1 marks a character that is no hex digit; callers test for that before they use the value.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An incomplete or malformed escape such as "%4" is copied as it stands. "%41" gives 4 *
        // 16 + 1 = 65, the letter A. The output is not decoded again, so "%2541" becomes "%41".
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// nullopt means that the scheme has no default, so an explicit port is kept whatever its value.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Expects a lower-case scheme. The answer decides whether a backslash separates, how the host is
// read, whether an empty path becomes "/" and which query set applies.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Host of a special URL: percent-decoded, ASCII lower case, no forbidden code points. Hosts
// outside ASCII are refused rather than converted.
std::optional<std::string> parse_host(std::string_view raw, bool special) {
    if (!raw.empty() && raw.front() == '[') {
        // The size test refuses "[]". Between the brackets only hex digits, colons and dots are
        // let through.
        if (raw.back() != ']' || raw.size() < 3) return std::nullopt;
        for (char c : raw.substr(1, raw.size() - 2)) {
            if (!(hex_value(c) >= 0 || c == ':' || c == '.')) return std::nullopt;
        }
        std::string out;
        for (char c : raw) out += ascii_lower(c);
        return out;
    }
    if (!special) {
        // An opaque host keeps its letters and is only escaped.
        for (char c : raw) {
            if (std::string_view(" #/:<>?@[\\]^|").find(c) != std::string_view::npos) return std::nullopt;
        }
        return encode(raw, EncodeSet::C0);
    }
    // Decoding comes before the checks, so an escape cannot carry a forbidden character past them:
    // "A%2Eb" becomes "a.b", while "a%2Fb" is refused for its slash.
    std::string decoded = percent_decode(raw);
    std::string out;
    for (char ch : decoded) {
        auto c = static_cast<unsigned char>(ch);
        // Refuses controls, the space, DEL and bytes outside ASCII.
        if (c < 0x21 || c >= 0x7F) return std::nullopt;
        if (std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos) return std::nullopt;
        out += ascii_lower(ch);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string lowered(std::string_view s) {
    std::string out;
    for (char c : s) out += ascii_lower(c);
    return out;
}
bool is_single_dot(std::string_view s) {
    // An escaped dot counts as a dot, and lowering makes "%2E" and "%2e" equal.
    const std::string l = lowered(s);
    return l == "." || l == "%2e";
}
bool is_double_dot(std::string_view s) {
    const std::string l = lowered(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A hierarchical path ("/a/b"), dot segments resolved, escaped with the path set. `rest` is
// what follows the authority (or the scheme for a URL without one).
std::string parse_path(std::string_view rest, bool special) {
    auto is_sep = [special](char c) { return c == '/' || (special && c == '\\'); };
    std::vector<std::string> segments;
    std::size_t i = 0;
    // The leading separator is skipped because the output puts a "/" before each segment. An empty
    // special path runs the loop once, stores one empty segment and comes out as "/".
    if (!rest.empty() && is_sep(rest[0])) {
        i = 1;
    } else if (rest.empty() && !special) {
        return "";
    }
    std::string buffer;
    for (;; ++i) {
        // One extra pass past the last character stores the final segment, which has no separator
        // after it.
        const bool end = i >= rest.size();
        if (end || is_sep(rest[i])) {
            // A double dot removes the segment before it and does nothing at the root. At the end
            // of the path an empty segment keeps the trailing slash: "/a/b/../c" gives "/a/c" and
            // "/a/b/.." gives "/a/".
            if (is_double_dot(buffer)) {
                if (!segments.empty()) segments.pop_back();
                if (end) segments.emplace_back();
            } else if (is_single_dot(buffer)) {
                if (end) segments.emplace_back();
            } else {
                segments.push_back(encode(buffer, EncodeSet::Path));
            }
            buffer.clear();
            if (end) break;
        } else {
            buffer += rest[i];
        }
    }
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    return out;
}

}  // namespace

std::optional<ParsedUrl> parse_absolute(std::string_view text) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    }

    ParsedUrl url;
    const std::size_t colon = input.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(input[0])) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = input[i];
        if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
        url.scheme += ascii_lower(c);
    }
    url.special = is_special_scheme(url.scheme);
    // A view into `input`, so `input` must not change while the parts are being cut.
    std::string_view rest = std::string_view(input).substr(colon + 1);

    // Fragment and query are cut off first; everything before them is authority and path.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        // The fragment goes first because a '?' after the '#' belongs to it: in "x:y#a?b" the
        // fragment is "a?b" and there is no query.
        url.fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    // Unset means no '?' at all; a bare '?' gives an empty query, which serialize still writes.
    std::optional<std::string_view> raw_query;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        raw_query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }

    auto is_sep = [&url](char c) { return c == '/' || (url.special && c == '\\'); };
    bool has_authority = false;
    if (url.special && url.scheme != "file") {
        // Special URLs always have an authority; any number of slashes may introduce it.
        while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
        has_authority = true;
    } else if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
        rest.remove_prefix(2);
        has_authority = true;
    }

    if (has_authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_sep(rest[end])) ++end;
        std::string_view authority = rest.substr(0, end);
        rest = rest.substr(end);

        std::string userinfo;
        // The last '@' ends the user info, and the first ':' within it splits name from password.
        // "u@v:p@h" gives the host "h", the name "u%40v" and the password "p".
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view info = authority.substr(0, at);
            authority = authority.substr(at + 1);
            auto sep = info.find(':');
            std::string user = encode(info.substr(0, sep), EncodeSet::Userinfo);
            std::string pass =
                sep == std::string_view::npos ? "" : encode(info.substr(sep + 1), EncodeSet::Userinfo);
            // Empty parts disappear: "@h" loses its '@' and "u:@h" becomes "u@h", while ":p@h"
            // keeps its colon.
            if (!user.empty() || !pass.empty()) userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
        }

        std::string_view host_text = authority;
        std::optional<std::string_view> port_text;
        std::size_t search_from = 0;
        if (!authority.empty() && authority.front() == '[') {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            // The port search starts at the closing bracket, otherwise the first colon of an IPv6
            // address would be taken for the port's.
            search_from = close;
        }
        if (auto pc = authority.find(':', search_from); pc != std::string_view::npos) {
            host_text = authority.substr(0, pc);
            port_text = authority.substr(pc + 1);
        }

        std::string host;
        if (host_text.empty()) {
            // Web schemes need a host. Others, "file" included, may leave it empty, but then user
            // info or a port has nothing to belong to and the URL is refused.
            if (url.special && url.scheme != "file") return std::nullopt;
            if (!userinfo.empty() || (port_text && !port_text->empty())) return std::nullopt;
        } else {
            auto parsed = parse_host(host_text, url.special);
            if (!parsed) return std::nullopt;
            host = *parsed;
        }

        std::string port;
        if (port_text && !port_text->empty()) {
            std::uint32_t value = 0;
            for (char c : *port_text) {
                if (!is_digit(c)) return std::nullopt;
                value = value * 10 + static_cast<std::uint32_t>(c - '0');
                // Tested after each digit, so a long run of digits is refused before the 32-bit
                // value can overflow.
                if (value > 65535) return std::nullopt;
            }
            auto def = default_port(url.scheme);
            if (!def || *def != value) port = ":" + std::to_string(value);
        }
        url.authority = userinfo + host + port;
        url.path = parse_path(rest, url.special);
    } else if (url.special || (!rest.empty() && rest.front() == '/')) {
        url.path = parse_path(rest, url.special);
    } else {
        // With no authority and no leading slash, as in "mailto:x", the rest is one piece: dot
        // segments stay and only controls and non-ASCII bytes are escaped.
        url.opaque_path = true;
        url.path = encode(rest, EncodeSet::C0);
    }

    if (raw_query) url.query = encode(*raw_query, url.special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    return url;
}

std::string ParsedUrl::serialize() const {
    std::string out = scheme + ":";
    // Tests whether a part is present, not whether it has text, so an empty authority or query
    // keeps its mark.
    if (authority) out += "//" + *authority;
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace mask_url_detail

std::optional<std::string> rewrite_url_with_mask(std::string_view url, std::string_view mask_url) {
    using mask_url_detail::parse_absolute;
    auto moved = parse_absolute(url);
    if (!moved) return std::nullopt;
    auto mask = parse_absolute(mask_url);
    if (!mask) return std::nullopt;

    // An opaque path (a URL such as "mailto:x") cannot take another path.
    if (!mask->opaque_path) {
        std::string path = moved->path;
        // A link with an opaque path can give "x" here, and without the slash it would run into
        // the mask's authority.
        if (!path.empty() && path.front() != '/') path = "/" + path;
        if (path.empty() && mask->special) path = "/";
        mask->path = std::move(path);
    }
    // Re-escaping is idempotent for text that is already escaped; only the mask's own query set
    // can differ from the link's.
    if (moved->query) {
        mask->query = moved->query;
        // A query from a non-special link may hold a bare apostrophe, which special URLs escape:
        // "it's" becomes "it%27s".
        if (mask->special) {
            std::string q;
            for (char c : *moved->query) q += (c == '\'') ? std::string("%27") : std::string(1, c);
            mask->query = std::move(q);
        }
    } else {
        // The mask's own query is dropped when the link has none, whereas its fragment below stays
        // unless the link brings one.
        mask->query.reset();
    }
    if (moved->fragment) mask->fragment = moved->fragment;
    return mask->serialize();
}

}  // namespace corvessa::commands::auth
