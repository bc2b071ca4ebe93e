// KDE's proxy settings: the "Proxy Settings" group of kioslaverc in the user's configuration
// directory. ProxyType 1 is a manual proxy, 0 none.
#include <fmt/format.h>

#include "system/proxy_desktop_internal.h"
#include "system/proxy_exec.h"

namespace corvessa::system::proxy::desktop::detail {

namespace {

using exec::run_tool;

const char* const kGroup = "Proxy Settings";

std::string writer(int version) {
    return version == 6 ? "kwriteconfig6" : "kwriteconfig5";
}
std::string reader(int version) {
    return version == 6 ? "kreadconfig6" : "kreadconfig5";
}

std::optional<std::string> put(int version, const std::string& key, const std::string& value) {
    const std::string tool = writer(version);
    auto run = run_tool({tool, "--file", "kioslaverc", "--group", kGroup, "--key", key, value});
    if (!run.succeeded()) return run.describe(tool);
    return std::nullopt;
}

std::variant<std::string, std::string> get(int version, const std::string& key) {
    const std::string tool = reader(version);
    auto run = run_tool({tool, "--file", "kioslaverc", "--group", kGroup, "--key", key});
    if (!run.succeeded())
        return std::variant<std::string, std::string>(std::in_place_index<1>, run.describe(tool));
    std::string v = run.out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return std::variant<std::string, std::string>(std::in_place_index<0>, v);
}

}  // namespace

std::variant<ProxyRecord, std::string> kde_read(int version) {
    ProxyRecord rec;
    auto type = get(version, "ProxyType");
    if (type.index() == 1) return std::get<1>(type);
    std::string t = std::get<0>(type);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    rec.enabled = t == "1";
    auto http = get(version, "httpProxy");
    if (http.index() == 1) return std::get<1>(http);
    if (auto entry = parse_kde_proxy_entry(std::get<0>(http))) {
        rec.host = entry->first;
        rec.port = entry->second;
    }
    auto bypass = get(version, "NoProxyFor");
    if (bypass.index() == 1) return std::get<1>(bypass);
    rec.bypass = std::get<0>(bypass);
    return rec;
}

std::optional<std::string> kde_write(const ProxyRecord& record, int version) {
    if (record.enabled) {
        const std::string at = fmt::format("{} {}", record.host, record.port);
        std::string bypass;
        for (const auto& e : split_bypass(record.bypass)) bypass += (bypass.empty() ? "" : ",") + e;
        const std::pair<const char*, std::string> entries[] = {
            {"httpProxy", "http://" + at},
            {"httpsProxy", "http://" + at},
            {"socksProxy", "socks://" + at},
            {"NoProxyFor", bypass},
            {"ProxyType", "1"},
        };
        for (const auto& [key, value] : entries)
            if (auto e = put(version, key, value)) return e;
    } else if (auto e = put(version, "ProxyType", "0")) {
        return e;
    }
    auto now = kde_read(version);
    if (now.index() == 1) return "cannot read the settings back: " + std::get<1>(now);
    if (!took_effect(record, std::get<0>(now)))
        return std::string("kioslaverc did not keep the proxy settings");
    return std::nullopt;
}

}  // namespace corvessa::system::proxy::desktop::detail
