// verify_proxy_ready: fetch a connectivity-check endpoint through the core's SOCKS5 listener
// until the budget is spent; then fall back to the core's liveness and to the direct network.
#include <thread>

#include <fmt/format.h>

#include "commands/system/proxy.h"
#include "core/api.h"
#include "core/manager.h"
#include "utils/http.h"
#include "utils/logger.h"

namespace corvessa::commands::system::proxy {

namespace {

using namespace std::chrono_literals;
namespace http = corvessa::utils::http;
using corvessa::core::manager::CORE_MANAGER;

std::mutex g_probe_mu;
std::optional<ReadyProbe> g_probe;

ReadyProbe current_probe() {
    std::lock_guard l(g_probe_mu);
    // A copy is returned, so the lock is free during the network calls, and a probe replaced
    // meanwhile affects only later checks.
    return g_probe.value_or(ReadyProbe{});
}

// 1.503s, 503ms, 12.5ms: the shortest exact form.
std::string elapsed_text(std::chrono::steady_clock::duration d) {
    // Cut to whole microseconds, so six decimals of seconds or three of milliseconds are enough to
    // show the value exactly.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    auto trimmed = [](std::string s) {
        // Only zeros after a dot may go. 503000 microseconds print as "503.000", lose the zeros
        // and then the dot; in "100.000" the dot stops the loop and so keeps the 100.
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
        return s;
    };
    if (us >= 1'000'000) return trimmed(fmt::format("{:.6f}", static_cast<double>(us) / 1e6)) + "s";
    return trimmed(fmt::format("{:.3f}", static_cast<double>(us) / 1e3)) + "ms";
}

bool starts_with(const std::string& s, std::string_view p) {
    return s.compare(0, p.size(), p) == 0;
}

}  // namespace

void set_ready_probe_for_testing(std::optional<ReadyProbe> probe) {
    std::lock_guard l(g_probe_mu);
    g_probe = std::move(probe);
}

// Works through three stages, each reached only when the one before fails: the SOCKS5 listener
// repeatedly, the core's liveness once, the direct network once. The first success returns true,
// so true does not prove that the proxy path works. The budget limits the first stage alone; the
// fallbacks run after it is spent.
Result<bool> verify_proxy_ready(std::optional<std::uint64_t> timeout_ms) {
    const ReadyProbe probe = current_probe();
    const auto budget = std::chrono::milliseconds(timeout_ms.value_or(15000));
    // Taken before the port lookup, so the time spent asking the controller counts against the
    // budget.
    const auto start = std::chrono::steady_clock::now();

    const std::uint16_t port = get_current_mixed_port();
    http::ClientConfig via_proxy;
    // With socks5h the proxy resolves the host name, so the probe covers name resolution through
    // the core as well.
    via_proxy.proxy = fmt::format("socks5h://127.0.0.1:{}", port);
    via_proxy.connect_timeout = 2s;
    via_proxy.timeout = 3s;
    if (!http::parse_url(*via_proxy.proxy))
        return AppError::internal(fmt::format("invalid proxy URL {}", *via_proxy.proxy));
    const http::Client client(via_proxy);

    std::uint32_t attempts = 0;
    // The budget is tested only between attempts. If each attempt uses its full 3 s and the pause
    // is 500 ms, attempts start at about 0, 3.5, 7, 10.5 and 14 s, and the default 15 s budget
    // ends at about 17.5 s. A budget of 0 goes straight to the fallbacks.
    while (std::chrono::steady_clock::now() - start < budget) {
        ++attempts;
        auto r = client.get(probe.url);
        if (r.ok() && r.value().success()) {
            CLOG_INFO("[verify_proxy_ready] Proxy ready after {} attempts ({})", attempts,
                      elapsed_text(std::chrono::steady_clock::now() - start));
            return true;
        }
        if (!r.ok())
            CLOG_DEBUG("[verify_proxy_ready] Attempt {} failed: {}, retrying...", attempts,
                       r.error().message);
        else
            CLOG_DEBUG("[verify_proxy_ready] Attempt {} got status {}, retrying...", attempts,
                       core::api::status_text(r.value()));
        std::this_thread::sleep_for(probe.retry_pause);
    }
    CLOG_WARN(
        "[verify_proxy_ready] SOCKS5 probe failed after {} attempts ({}), checking mihomo API as fallback...",
        attempts, elapsed_text(std::chrono::steady_clock::now() - start));

    if (CORE_MANAGER().is_alive()) {
        std::optional<std::string> tun;
        if (auto list = probe.lister ? probe.lister() : std::nullopt) {
            // The finding only selects the log message; true is returned either way. Both prefixes
            // are needed, as "utun3" does not begin with "tun", and an interface without addresses
            // is passed over.
            for (const auto& iface : *list) {
                if ((starts_with(iface.name, "utun") || starts_with(iface.name, "tun")) &&
                    iface.address_count() > 0) {
                    CLOG_DEBUG("[TUN detect] Found active TUN interface: {} ({} addrs)", iface.name,
                               iface.address_count());
                    tun = iface.name;
                    break;
                }
            }
        }
        if (tun)
            CLOG_WARN(
                "[verify_proxy_ready] Mihomo API alive but SOCKS5 probe failed. Detected external TUN "
                "interface — "
                "another TUN proxy is likely intercepting outbound traffic. Returning ready=true to allow "
                "fallback IP "
                "detection.");
        else
            CLOG_INFO(
                "[verify_proxy_ready] Mihomo API alive, treating as ready (SOCKS5 outbound may be slow)");
        return true;
    }

    CLOG_WARN("[verify_proxy_ready] Both SOCKS5 and API failed, trying direct network probe...");
    http::ClientConfig direct;
    direct.connect_timeout = 3s;
    direct.timeout = 5s;
    auto r = http::Client(direct).get(probe.url);
    if (r.ok() && r.value().success()) {
        CLOG_WARN(
            "[verify_proxy_ready] Direct network works but proxy chain is broken. Returning ready=true to "
            "allow "
            "get_proxy_ip() fallback.");
        return true;
    }
    CLOG_WARN("[verify_proxy_ready] All three probes failed (SOCKS5 / API / direct)");
    // An ordinary answer, not an error: the one error result comes from the proxy URL check.
    return false;
}

}  // namespace corvessa::commands::system::proxy
