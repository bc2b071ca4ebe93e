// The desktop proxy setter: writes and reads the proxy settings of the current user's desktop
// through the desktop's own tools. GNOME's settings (org.gnome.system.proxy) are written with
// gsettings, or with dconf when gsettings does not work; in a KDE session (XDG_CURRENT_DESKTOP)
// KDE's "kioslaverc" is written as well, with kwriteconfig5/6 by KDE_SESSION_VERSION, and read
// from there. Every write is read back: a tool that exits 0 without storing anything (gsettings
// without a session bus does exactly that) is a failure.
//
// Only checked values reach a tool's arguments: the host must be an IP address or a host name,
// the port is a number, bypass entries are host, network or wildcard texts; the rest are fixed
// texts. Blocking: run it on a pool thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvessa::system::proxy::desktop {

// The one value that passes to and from the desktop.
struct ProxyRecord {
    bool enabled = false;
    std::string host;
    std::uint16_t port = 0;
    std::string bypass;  // entries joined by ","

    bool operator==(const ProxyRecord&) const = default;
};

// Write with `enabled`: mode manual, HTTP/HTTPS/SOCKS at host:port, bypass list replaced.
// Write without: mode none; hosts, ports and bypass list stay. nullopt on success, else the
// error text.
std::optional<std::string> write(const ProxyRecord& record);
// The desktop's proxy: enabled exactly when its mode is manual; host and port of its HTTP proxy.
std::variant<ProxyRecord, std::string> read();

// XDG_CURRENT_DESKTOP names KDE (one of its colon-separated entries).
bool kde_session();
// 6 when KDE_SESSION_VERSION says 6, else 5.
int kde_version();

// --- checks and parsers (public for tests) ---
bool valid_host(std::string_view host);
bool valid_bypass_entry(std::string_view entry);
// The bypass text split at ",", entries trimmed, empty ones dropped.
std::vector<std::string> split_bypass(std::string_view text);
// GVariant text as gsettings/dconf print it: 'text', "text"; ['a', 'b'] or @as []; 8080 or
// uint32 8080.
std::optional<std::string> parse_gvariant_string(std::string_view text);
std::optional<std::vector<std::string>> parse_gvariant_string_array(std::string_view text);
std::optional<std::uint16_t> parse_gvariant_port(std::string_view text);
// KDE proxy entries: "http://host port", "http://host:port", "host port", "host:port".
std::optional<std::pair<std::string, std::uint16_t>> parse_kde_proxy_entry(std::string_view text);

}  // namespace corvessa::system::proxy::desktop
