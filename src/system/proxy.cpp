/*
 * Translates between SystemProxyConfig, which carries "host:port" strings and a list of bypass
 * entries, and the flat desktop::ProxyRecord that desktop::write and desktop::read exchange with
 * the desktop. On the way out the address is split and the bypass list joined with commas; on the
 * way back both steps are reversed. Error texts from the desktop layer are wrapped in an AppError
 * here, and no state is kept between calls.
 */
#include "system/proxy.h"

#include <fmt/format.h>

#include "system/proxy_desktop.h"
#include "utils/logger.h"

namespace corvessa::system::proxy {

std::vector<std::string> SystemProxyConfig::default_bypass_list_value() {
    return {"localhost", "127.0.0.1", "192.168.0.0/16", "10.0.0.0/8", "172.16.0.0/12", "::1"};
}

std::vector<std::string> default_bypass_list() {
    return SystemProxyConfig::default_bypass_list_value();
}

std::optional<std::pair<std::string, std::uint16_t>> parse_proxy_address(std::string_view address) {
    // Splitting at the last colon keeps a bracketed IPv6 host whole: "[::1]:7890" gives "[::1]"
    // and 7890. The host is not checked here, so ":80" yields an empty one; desktop::write refuses
    // that later.
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view port = address.substr(colon + 1);
    if (!port.empty() && port.front() == '+') port.remove_prefix(1);
    // Five digits cap v at 99999, so the sum below cannot overflow. The cap counts leading zeros
    // too: "000080" is refused.
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // Must come before the cast, which would wrap 70000 to 4464.
    if (v > 65535) return std::nullopt;
    return std::make_pair(std::string(address.substr(0, colon)), static_cast<std::uint16_t>(v));
}

namespace {

std::string join_bypass(const std::vector<std::string>& entries) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ",";
        out += entries[i];
    }
    return out;
}

}  // namespace

Status set_system_proxy(const SystemProxyConfig& config) {
    CLOG_INFO("Setting system proxy, enabled: {}", config.enabled);
    desktop::ProxyRecord record;
    record.bypass = join_bypass(config.bypass);
    if (config.enabled) {
        // The HTTPS address is only a fallback; when both are set, the HTTP one is used for the
        // whole record.
        const auto& address = config.http_proxy ? config.http_proxy : config.https_proxy;
        if (!address) return AppError::internal("No proxy address specified");
        auto parsed = parse_proxy_address(*address);
        if (!parsed) return AppError::internal(fmt::format("Invalid proxy address: {}", *address));
        record.enabled = true;
        record.host = std::move(parsed->first);
        record.port = parsed->second;
    }
    if (auto e = desktop::write(record))
        return AppError::internal(fmt::format("Failed to set system proxy: {}", *e));
    CLOG_INFO("System proxy configured successfully: {}:{}", record.host, record.port);
    return {};
}

Status clear_system_proxy() {
    CLOG_INFO("Clearing system proxy");
    // A default record has enabled false, so the stored host, port and bypass list are not asked
    // to change.
    if (auto e = desktop::write(desktop::ProxyRecord{}))
        return AppError::internal(fmt::format("Failed to clear system proxy: {}", *e));
    CLOG_INFO("System proxy cleared");
    return {};
}

Result<SystemProxyConfig> get_system_proxy_status() {
    auto read = desktop::read();
    if (read.index() == 1)
        return AppError::internal(fmt::format("Failed to get system proxy: {}", std::get<1>(read)));
    const auto& rec = std::get<0>(read);
    SystemProxyConfig out;
    out.enabled = rec.enabled;
    // The desktop keeps its host and port while the proxy is off, so an address is reported only
    // when it is in use.
    if (rec.enabled && !rec.host.empty()) {
        const std::string address = fmt::format("{}:{}", rec.host, rec.port);
        out.http_proxy = address;
        out.https_proxy = address;
    }
    out.bypass = desktop::split_bypass(rec.bypass);
    return out;
}

}  // namespace corvessa::system::proxy
