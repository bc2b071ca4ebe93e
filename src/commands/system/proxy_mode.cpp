/*
 * Reads and changes the running core's mode and LAN access through its controller, and lists the
 * machine's IPv4 addresses. A change goes out as a patch holding one field, and its outcome is
 * nullopt or an error text, which rows turns into a resolved or rejected reply. LAN access is also
 * saved to the settings once the core has taken it. The address listing needs no core: it filters
 * the interface list and asks for the primary address when nothing is left.
 */
#include "commands/system/proxy_mode.h"

#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "config/settings.h"
#include "core/api.h"
#include "core/manager.h"
#include "system/interfaces.h"
#include "utils/logger.h"

namespace corvessa::commands::system::proxy_mode {

namespace {

using corvessa::core::manager::CORE_MANAGER;

std::mutex g_sources_mu;
std::optional<LocalIpSources> g_sources;

std::string wrapped(const AppError& e) {
    return AppError::internal(e.display()).to_json_string();
}

// First octets: 127 is loopback, 169.254 link-local.
bool loopback(const std::string& ip) {
    return ip.rfind("127.", 0) == 0;
}
bool link_local(const std::string& ip) {
    return ip.rfind("169.254.", 0) == 0;
}
// Checks the shape only, digits and exactly three dots, which keeps out IPv6 such as "fe80::1" and
// the empty string; octet ranges are not tested.
bool ipv4_text(const std::string& ip) {
    int dots = 0;
    for (char c : ip) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

}  // namespace

std::string_view mode_name(ProxyMode m) {
    switch (m) {
        case ProxyMode::Rule:
            return "rule";
        case ProxyMode::Global:
            return "global";
        case ProxyMode::Direct:
            return "direct";
    }
    // Reached only by a value outside the enumerators; with no default in the switch, a compiler
    // can warn when a new mode is not handled.
    return "rule";
}

std::variant<ProxyMode, std::string> parse_proxy_mode(std::string_view text) {
    std::string lower(text);
    // tolower is undefined for negative values other than EOF, which a plain char outside ASCII
    // can be, hence the cast.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Comparing against mode_name keeps the spellings in one place: "GLOBAL" is lowered to
    // "global" and matches the second mode. Nothing is trimmed, so " rule" is refused.
    for (ProxyMode m : {ProxyMode::Rule, ProxyMode::Global, ProxyMode::Direct})
        if (lower == mode_name(m)) return m;
    return fmt::format("Invalid proxy mode: {}", text);
}

TextStatus set_proxy_mode(const std::string& mode) {
    CLOG_INFO("Setting proxy mode: {}", mode);
    auto parsed = parse_proxy_mode(mode);
    if (parsed.index() == 1) return std::get<1>(parsed);
    core::api::ConfigPatch patch;
    // Checked without regard to case, sent as given.
    patch.mode = mode;
    if (auto st = CORE_MANAGER().api().patch_config(patch); !st.ok()) return wrapped(st.error());
    CLOG_INFO("Proxy mode set to: {}", mode);
    return std::nullopt;
}

TextStatus set_proxy_mode_android(const std::string& mode) {
    CLOG_INFO("Setting proxy mode (Android file): {}", mode);
    auto parsed = parse_proxy_mode(mode);
    if (parsed.index() == 1) return std::get<1>(parsed);
    return AppError::internal("set_proxy_mode_android 仅支持 Android").to_json_string();
}

// Both alternatives are strings, so only the index tells them apart: 0 is the mode, 1 the error.
// Construction has to name the index, because a bare string would be ambiguous.
std::variant<std::string, std::string> get_proxy_mode() {
    auto config = CORE_MANAGER().api().get_config();
    if (!config.ok())
        return std::variant<std::string, std::string>(std::in_place_index<1>, wrapped(config.error()));
    return std::variant<std::string, std::string>(std::in_place_index<0>, config->mode.value_or("rule"));
}

TextStatus toggle_allow_lan(bool enable) {
    CLOG_INFO("Toggling allow-lan: {}", enable);
    core::api::ConfigPatch patch;
    patch.allow_lan = enable;
    // Nothing is saved when the core refuses, so the stored setting does not run ahead of it.
    if (auto st = CORE_MANAGER().api().patch_config(patch); !st.ok()) return wrapped(st.error());

    // The core has changed already; a settings failure is only logged.
    if (auto manager = corvessa::config::settings::SettingsManager::create(); manager.ok()) {
        if (auto loaded = manager->load(); !loaded.ok()) {
            CLOG_WARN("Failed to persist allow_lan setting: {}", loaded.error().display());
        } else {
            corvessa::config::settings::SettingsPatch sp;
            // The proxy section is optional and must exist before a field in it can be set.
            sp.proxy.emplace();
            sp.proxy->allow_lan = enable;
            if (auto saved = manager->patch(sp); !saved.ok())
                CLOG_WARN("Failed to persist allow_lan setting: {}", saved.error().display());
        }
    }
    CLOG_INFO("Allow-lan set to: {}", enable);
    return std::nullopt;
}

void set_local_ip_sources_for_testing(std::optional<LocalIpSources> sources) {
    std::lock_guard l(g_sources_mu);
    g_sources = std::move(sources);
}

std::vector<std::string> get_local_ip() {
    LocalIpSources src;
    {
        std::lock_guard l(g_sources_mu);
        if (g_sources) src = *g_sources;
    }
    // Each source is filled in on its own, so a test may replace one and keep the real other.
    if (!src.addresses) src.addresses = corvessa::system::interfaces::list_ipv4_addresses;
    if (!src.primary) src.primary = corvessa::system::interfaces::primary_local_ip;

    std::vector<std::string> out;
    if (auto pairs = src.addresses()) {
        for (const auto& [name, ip] : *pairs)
            if (!loopback(ip) && !link_local(ip)) out.push_back(ip);
    }
    if (out.empty()) {
        // The fallback may give a link-local address, which the loop above drops; if it gives
        // nothing usable, the list stays empty.
        if (auto ip = src.primary(); ip && ipv4_text(*ip) && !loopback(*ip)) out.push_back(*ip);
    }
    return out;
}

namespace {

Reply text_reply(TextStatus error) {
    if (error) return Reply::reject(Json(std::move(*error)));
    return Reply::resolve(Json(nullptr));
}

}  // namespace

std::vector<CommandRow> rows() {
    return {
        {"set_proxy_mode", Mode::Task,
         [](Call& c) { return text_reply(set_proxy_mode(c.args.text("mode"))); }},
        {"set_proxy_mode_android", Mode::Task,
         [](Call& c) { return text_reply(set_proxy_mode_android(c.args.text("mode"))); }},
        {"get_proxy_mode", Mode::Task,
         [](Call&) {
             auto r = get_proxy_mode();
             if (r.index() == 1) return Reply::reject(Json(std::get<1>(r)));
             return Reply::resolve(Json(std::get<0>(r)));
         }},
        {"toggle_allow_lan", Mode::Task,
         [](Call& c) { return text_reply(toggle_allow_lan(c.args.boolean("enable"))); }},
        {"get_local_ip", Mode::Task, [](Call&) { return Reply::resolve(Json(get_local_ip())); }},
    };
}

}  // namespace corvessa::commands::system::proxy_mode
