/*
 * Chooses between the GNOME and KDE backends and holds the checks and text parsers they rely on. A
 * write first validates an enabled record, then hands it to detail::gnome_write and, in a KDE
 * session, also to detail::kde_write, whose result decides there; a read asks one backend only.
 * The parsers turn printed tool output back into plain values and answer nullopt for text they do
 * not accept. The session type is looked up in the environment on each call, so nothing is cached.
 */
#include "system/proxy_desktop.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "system/proxy_desktop_internal.h"
#include "utils/logger.h"
#include "utils/port.h"

namespace corvessa::system::proxy::desktop {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool inet_ok(int family, std::string_view text) {
    // Sixteen bytes hold an IPv6 address, the larger of the two families. The copy below is needed
    // because inet_pton wants a terminated string, which a string_view does not promise.
    unsigned char buf[16];
    const std::string s(text);
    return ::inet_pton(family, s.c_str(), buf) == 1;
}

// A quoted GVariant string at the start of `s`; advances `s` past it.
std::optional<std::string> take_quoted(std::string_view& s) {
    if (s.empty() || (s.front() != '\'' && s.front() != '"')) return std::nullopt;
    const char q = s.front();
    std::string out;
    std::size_t i = 1;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == q) break;
        // An escaped character is consumed together with its backslash, so a quote written as \'
        // lands in the result instead of ending the string.
        if (c == '\\' && i + 1 < s.size()) {
            char e = s[++i];
            switch (e) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                default:
                    out.push_back(e);
                    break;
            }
            continue;
        }
        out.push_back(c);
    }
    // The loop ran out without a closing quote. `s` has not been touched at this point, so a
    // failed call leaves the caller's view as it was.
    if (i >= s.size()) return std::nullopt;
    // `i` is the index of the closing quote. For 'ab', 'c' it is 3, so four characters go and the
    // caller continues at the comma.
    s.remove_prefix(i + 1);
    return out;
}

}  // namespace

bool kde_session() {
    const char* d = std::getenv("XDG_CURRENT_DESKTOP");
    if (d == nullptr) return false;
    std::string_view all(d);
    while (!all.empty()) {
        const auto colon = all.find(':');
        // With no colon left, substr(0, npos) is the whole rest, so the last entry is compared
        // too: "ubuntu:KDE" matches in the second round. Case and surrounding blanks do not
        // matter.
        if (ascii_iequal(trim(all.substr(0, colon)), "KDE")) return true;
        if (colon == std::string_view::npos) break;
        all.remove_prefix(colon + 1);
    }
    return false;
}

int kde_version() {
    const char* v = std::getenv("KDE_SESSION_VERSION");
    return v != nullptr && trim(v) == "6" ? 6 : 5;
}

// Accepts a bracketed IPv6 address, a bare IPv4 or IPv6 address, or a host name, tried in that
// order. A text that opens with "[" never falls through to the host name rules. The length test
// before the substr also keeps size() - 2 from wrapping for a lone "[".
bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    if (host.front() == '[')
        return host.size() > 2 && host.back() == ']' && inet_ok(AF_INET6, host.substr(1, host.size() - 2));
    if (inet_ok(AF_INET, host) || inet_ok(AF_INET6, host)) return true;
    // A host name: labels of letters, digits and hyphens, not starting or ending with a hyphen.
    std::size_t label = 0;
    // Runs one step past the end so that the end closes the last label just as a dot does. "a.b"
    // is checked at i = 1 and i = 3; "a." fails because the label after the dot is empty.
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (label == 0 || label > 63) return false;
            // i - label is the first character of the label and i - 1 its last. Both indexes are
            // valid only because an empty label was refused just above.
            if (host[i - 1] == '-' || host[i - label] == '-') return false;
            label = 0;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(host[i]);
        // Underscores are accepted in addition to letters, digits and hyphens.
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
        ++label;
    }
    return true;
}

bool valid_bypass_entry(std::string_view entry) {
    // A hyphen is refused only in front, where a command line tool could take the text for an
    // option; further in it is allowed.
    if (entry.empty() || entry.size() > 255 || entry.front() == '-') return false;
    for (char ch : entry) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c)) continue;
        // Commas, quotes, backslashes and blanks are not on this list. An accepted entry therefore
        // survives being joined with "," and split again, and needs no escaping inside a quoted
        // GVariant string.
        switch (c) {
            case '.':
            case ':':
            case '/':
            case '*':
            case '_':
            case '-':
            case '[':
            case ']':
                continue;
            default:
                return false;
        }
    }
    return true;
}

std::vector<std::string> split_bypass(std::string_view text) {
    std::vector<std::string> out;
    // Each round takes the text up to the next comma, and the round that finds none takes the rest
    // and ends. " a,,b " gives "a" and "b"; an empty text gives an empty list, as its single piece
    // is blank.
    while (true) {
        const auto comma = text.find(',');
        auto piece = trim(text.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<std::string> parse_gvariant_string(std::string_view text) {
    text = trim(text);
    auto v = take_quoted(text);
    // Anything but blanks after the closing quote makes the text invalid, so 'a' 'b' is not read
    // as 'a'.
    if (!v || !trim(text).empty()) return std::nullopt;
    return v;
}

std::optional<std::vector<std::string>> parse_gvariant_string_array(std::string_view text) {
    text = trim(text);
    // GVariant text marks an empty string array with its type, "@as []", since no element shows
    // it. The prefix is dropped and the brackets are parsed as usual.
    if (text.substr(0, 3) == "@as") text = trim(text.substr(3));
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    text = trim(text.substr(1, text.size() - 2));
    std::vector<std::string> out;
    while (!text.empty()) {
        auto v = take_quoted(text);
        if (!v) return std::nullopt;
        out.push_back(std::move(*v));
        text = trim(text);
        if (text.empty()) break;
        // Elements must be separated by a comma. One after the last element is tolerated, because
        // the loop then finds no text left and ends.
        if (text.front() != ',') return std::nullopt;
        text = trim(text.substr(1));
    }
    return out;
}

std::optional<std::uint16_t> parse_gvariant_port(std::string_view text) {
    text = trim(text);
    // "uint32 8080" splits into the type "uint32" and the number "8080". A plain "8080" has no
    // space and goes straight to parse_port, which has the last word on the digits.
    const auto space = text.rfind(' ');
    if (space != std::string_view::npos) {
        const auto type = text.substr(0, space);
        if (type != "int32" && type != "uint32" && type != "int16" && type != "uint16") return std::nullopt;
        text = text.substr(space + 1);
    }
    return utils::port::parse_port(text);
}

std::optional<std::pair<std::string, std::uint16_t>> parse_kde_proxy_entry(std::string_view text) {
    text = trim(text);
    if (const auto scheme = text.find("://"); scheme != std::string_view::npos)
        text.remove_prefix(scheme + 3);
    std::string_view host, port;
    if (const auto space = text.rfind(' '); space != std::string_view::npos) {
        host = trim(text.substr(0, space));
        port = trim(text.substr(space + 1));
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos && text.back() != ']') {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    } else {
        return std::nullopt;
    }
    while (!host.empty() && host.back() == '/') host.remove_suffix(1);
    auto p = utils::port::parse_port(port);
    if (host.empty() || !p) return std::nullopt;
    return std::make_pair(std::string(host), *p);
}

namespace detail {

bool took_effect(const ProxyRecord& wanted, const ProxyRecord& now) {
    if (wanted.enabled != now.enabled) return false;
    // Switching off leaves host, port and bypass list stored, so comparing them with the wanted
    // record would report a failure for a write that worked.
    if (!wanted.enabled) return true;
    return wanted.host == now.host && wanted.port == now.port &&
           split_bypass(wanted.bypass) == split_bypass(now.bypass);
}

}  // namespace detail

std::optional<std::string> write(const ProxyRecord& record) {
    // Checks run before the first tool is started, so a refused record changes nothing on the
    // desktop. One bad bypass entry refuses the whole record; the entry is not skipped.
    if (record.enabled) {
        if (!valid_host(record.host)) return fmt::format("refused proxy host \"{}\"", record.host);
        for (const auto& entry : split_bypass(record.bypass))
            if (!valid_bypass_entry(entry)) return fmt::format("refused bypass entry \"{}\"", entry);
    }
    if (kde_session()) {
        // GNOME's settings are written too (GTK programs in a KDE session follow them), but
        // KDE's file is the one that counts here.
        if (auto e = detail::gnome_write(record))
            CLOG_DEBUG("GNOME proxy settings not written in a KDE session: {}", *e);
        return detail::kde_write(record, kde_version());
    }
    return detail::gnome_write(record);
}

std::variant<ProxyRecord, std::string> read() {
    if (kde_session()) return detail::kde_read(kde_version());
    return detail::gnome_read();
}

}  // namespace corvessa::system::proxy::desktop
