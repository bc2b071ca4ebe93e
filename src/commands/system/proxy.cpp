#include "commands/system/proxy.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "config/settings.h"
#include "core/manager.h"
#include "lib/exit_cleanup.h"
#include "system/proxy.h"
#include "system/proxy_guard.h"
#include "utils/logger.h"
#include "utils/file.h"

namespace corvessa::commands::system {

void to_json(nlohmann::ordered_json& j, const ProxyStatus& s) {
    j = nlohmann::ordered_json::object();
    j["systemProxyEnabled"] = s.system_proxy_enabled;
    j["tunEnabled"] = s.tun_enabled;
    j["mixedPort"] = s.mixed_port;
    j["httpPort"] = s.http_port;
    j["socksPort"] = s.socks_port;
    j["allowLan"] = s.allow_lan;
}

}  // namespace corvessa::commands::system

namespace corvessa::commands::system::proxy {

namespace fs = std::filesystem;
namespace sysproxy = corvessa::system::proxy;
using corvessa::core::manager::CORE_MANAGER;

namespace {

constexpr std::uint16_t kFallbackPort = 7890;
constexpr std::chrono::seconds kGuardInterval{10};

std::mutex g_seams_mu;
std::optional<std::chrono::milliseconds> g_guard_interval;
std::function<bool()> g_tun_reader;

std::chrono::milliseconds guard_interval() {
    std::lock_guard l(g_seams_mu);
    // With no override, kGuardInterval converts to 10000 ms.
    return g_guard_interval.value_or(kGuardInterval);
}

using utils::file::path_exists;

}  // namespace

void set_guard_interval_for_testing(std::optional<std::chrono::milliseconds> interval) {
    std::lock_guard l(g_seams_mu);
    g_guard_interval = interval;
}

void set_tun_enabled_reader(std::function<bool()> reader) {
    std::lock_guard l(g_seams_mu);
    g_tun_reader = std::move(reader);
}

// Strings are parsed by hand so that only digits after one optional plus pass: "+7890" gives 7890,
// while "-1", "78a" and "" give nullopt, as does any scalar that is neither an integer nor a
// string.
std::optional<std::uint16_t> extract_u16(const utils::yaml::Node& value) {
    if (!value.is_scalar()) return std::nullopt;
    if (value.scalar_type() == utils::yaml::ScalarType::Int) {
        auto v = value.as_int();
        if (v && *v >= 0 && *v <= 65535) return static_cast<std::uint16_t>(*v);
        return std::nullopt;
    }
    if (value.scalar_type() != utils::yaml::ScalarType::String) return std::nullopt;
    std::string_view t = value.text();
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    // Five digits hold every 16-bit value and keep n at 99999 or less, so the loop cannot
    // overflow; "70000" passes here and fails the range check below.
    if (t.empty() || t.size() > 5) return std::nullopt;
    unsigned n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

std::optional<std::uint16_t> read_proxy_port_from_config() {
    auto dir = corvessa::config::settings::get_data_dir();
    if (!dir.ok()) return std::nullopt;
    // Used without an existence test when neither name below is found; a missing file then shows
    // as a failed open.
    fs::path file = *dir / "mihomo" / "config.yaml";
    for (const char* name : {"runtime.yaml", "sub.yaml"}) {
        if (path_exists(*dir / name)) {
            file = *dir / name;
            break;
        }
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    auto doc = utils::yaml::parse(text.str());
    if (!doc.ok() || !doc->is_mapping()) return std::nullopt;
    // An unusable mixed-port, such as 70000, falls through to port; an unusable port ends the
    // search with nullopt.
    if (const auto* v = doc->find("mixed-port"))
        if (auto p = extract_u16(*v)) return p;
    if (const auto* v = doc->find("port")) return extract_u16(*v);
    return std::nullopt;
}

// A controller that answers without a mixed port yields 7890 at once; the file is read only when
// the call itself fails.
std::uint16_t get_current_mixed_port() {
    auto config = CORE_MANAGER().api().get_config();
    if (config.ok()) return config->mixed_port.value_or(kFallbackPort);
    return read_proxy_port_from_config().value_or(kFallbackPort);
}

std::optional<std::string> enable_system_proxy() {
    CLOG_INFO("Enabling system proxy...");
    const std::uint16_t port = get_current_mixed_port();
    const std::string address = fmt::format("127.0.0.1:{}", port);
    sysproxy::SystemProxyConfig config;
    config.enabled = true;
    config.http_proxy = address;
    config.https_proxy = address;
    config.socks_proxy = address;
    config.bypass = sysproxy::default_bypass_list();
    // Returning here keeps the guard from starting for a setting whose write failed.
    if (auto st = sysproxy::set_system_proxy(config); !st.ok())
        return AppError::internal(st.error().display()).to_json_string();
    sysproxy::PROXY_GUARD().start("127.0.0.1", port, guard_interval());
    CLOG_INFO("System proxy enabled: {}", address);
    return std::nullopt;
}

std::optional<std::string> disable_system_proxy() {
    CLOG_INFO("Disabling system proxy...");
    // Stopped before the clear so that the guard is not still watching over a setting that is
    // being removed. If the clear fails, the guard stays stopped.
    sysproxy::PROXY_GUARD().stop();
    if (auto st = sysproxy::clear_system_proxy(); !st.ok())
        return AppError::internal(st.error().display()).to_json_string();
    CLOG_INFO("System proxy disabled");
    return std::nullopt;
}

ProxyStatus get_proxy_status() {
    ProxyStatus s;
    {
        std::function<bool()> tun;
        {
            // The reader is copied under the lock and called after its release, so a slow reader
            // holds up nobody and one that calls set_tun_enabled_reader does not deadlock.
            std::lock_guard l(g_seams_mu);
            tun = g_tun_reader;
        }
        s.tun_enabled = tun ? tun() : false;
    }
    // On failure the struct's defaults stay, port 7890 and LAN access off; the configuration file
    // is not consulted here.
    if (auto config = CORE_MANAGER().api().get_config(); config.ok()) {
        s.mixed_port = config->mixed_port.value_or(kFallbackPort);
        s.allow_lan = config->allow_lan.value_or(false);
    }
    if (auto desk = sysproxy::get_system_proxy_status(); desk.ok()) s.system_proxy_enabled = desk->enabled;
    // The mixed port takes HTTP and SOCKS alike, so both fields mirror it, whether it was fetched
    // or is the default.
    s.http_port = s.mixed_port;
    s.socks_port = s.mixed_port;
    return s;
}

void register_exit_step() {
    lib::register_clear_system_proxy([] { (void)sysproxy::clear_system_proxy(); });
}

namespace {

Reply text_reply(std::optional<std::string> error) {
    if (error) return Reply::reject(Json(std::move(*error)));
    return Reply::resolve(Json(nullptr));
}

}  // namespace

std::vector<CommandRow> rows() {
    return {
        {"enable_system_proxy", Mode::Task, [](Call&) { return text_reply(enable_system_proxy()); }},
        {"disable_system_proxy", Mode::Task, [](Call&) { return text_reply(disable_system_proxy()); }},
        {"get_proxy_status", Mode::Task, [](Call&) { return Reply::resolve(Json(get_proxy_status())); }},
        {"verify_proxy_ready", Mode::Task,
         [](Call& c) { return respond(verify_proxy_ready(c.args.opt_u64("timeoutMs"))); }},
    };
}

}  // namespace corvessa::commands::system::proxy
