/*
 * Keeps the desktop proxy pointed at one address by checking it at a fixed interval and setting it
 * again when it differs. ProxyGuard owns the loop and a target slot it shares with the loop's
 * thread; an empty slot means that nothing is guarded. start() and stop() run under lifecycle_,
 * and a start first ends the loop before it.
 */
#include "system/proxy_guard.h"

#include <fmt/format.h>

#include "system/proxy.h"
#include "utils/logger.h"

namespace corvessa::system::proxy::proxy_guard {

namespace {

std::string seconds_text(std::chrono::milliseconds interval) {
    // Whole seconds are printed without a fraction: 5000 gives "5", 1500 gives "1.5".
    if (interval.count() % 1000 == 0) return std::to_string(interval.count() / 1000);
    return fmt::format("{}", static_cast<double>(interval.count()) / 1000.0);
}

bool filled(const ProxyGuard::TargetSlot& slot) {
    std::shared_lock l(slot.m);
    return slot.value.has_value();
}

// Takes its own copies of host and port and shares ownership of the slot, so it needs no access to
// the ProxyGuard object. Of the slot it uses only whether it is filled.
void guard_loop(std::stop_token st, std::string host, std::uint16_t port, std::chrono::milliseconds interval,
                std::shared_ptr<ProxyGuard::TargetSlot> target) {
    const std::string expected = fmt::format("{}:{}", host, port);
    for (;;) {
        // The wait comes first, so the first check happens one interval after the start.
        if (utils::background_loop::stopped_within(st, interval)) {
            CLOG_DEBUG("[ProxyGuard] Received stop signal");
            break;
        }
        if (!filled(*target)) break;

        auto status = get_system_proxy_status();
        if (!status.ok()) {
            CLOG_WARN("[ProxyGuard] Failed to read system proxy: {}", status.error().display());
            // A failed read says nothing about the proxy, so nothing is restored and the next
            // interval tries again.
            continue;
        }
        const SystemProxyConfig& now = *status;
        // Only the on/off state and the address are compared; a changed bypass list alone does not
        // trigger a restore.
        if (now.enabled && now.http_proxy && *now.http_proxy == expected) continue;
        if (now.enabled && now.http_proxy)
            CLOG_WARN("[ProxyGuard] System proxy changed: {} -> {}", expected, *now.http_proxy);
        else if (now.enabled)
            CLOG_WARN("[ProxyGuard] System proxy has no address");
        else
            CLOG_WARN("[ProxyGuard] System proxy was disabled externally");

        // A stop that arrived while the desktop was being read (a disconnect clears the desktop
        // right after it) must not be undone by this restore.
        if (st.stop_requested() || !filled(*target)) {
            CLOG_DEBUG("[ProxyGuard] Received stop signal");
            break;
        }
        CLOG_INFO("[ProxyGuard] Restoring system proxy to {}:{}", host, port);
        SystemProxyConfig restore;
        restore.enabled = true;
        restore.http_proxy = expected;
        restore.https_proxy = expected;
        restore.bypass = default_bypass_list();
        // A failed restore is only logged. The next check still finds the difference and tries
        // again.
        if (auto st = set_system_proxy(restore); !st.ok())
            CLOG_ERROR("[ProxyGuard] Failed to restore proxy: {}", st.error().display());
    }
    CLOG_DEBUG("[ProxyGuard] Guard loop exited");
}

}  // namespace

ProxyGuard::ProxyGuard() : target_(std::make_shared<TargetSlot>()) {}

ProxyGuard::~ProxyGuard() {
    loop_.stop();
}

void ProxyGuard::stop_locked() {
    // Expects lifecycle_ to be held by the caller. The slot's lock is released before the final
    // loop_.stop(): a check under way locks the slot in filled(), so waiting for it with the lock
    // held could deadlock.
    loop_.request_stop();
    {
        std::unique_lock t(target_->m);
        target_->value.reset();
    }
    CLOG_INFO("[ProxyGuard] Stopped");
    // A check under way finishes before this returns, so no restore lands after it.
    loop_.stop();
}

void ProxyGuard::stop() {
    std::lock_guard l(lifecycle_);
    stop_locked();
}

void ProxyGuard::start(std::string host, std::uint16_t port, std::chrono::milliseconds interval) {
    {
        std::lock_guard l(lifecycle_);
        stop_locked();
        {
            std::unique_lock t(target_->m);
            // The slot must be filled before the loop starts, because a loop that finds it empty
            // ends itself.
            target_->value = std::make_pair(host, port);
        }
        loop_.start([host, port, interval, target = target_](std::stop_token st) {
            guard_loop(std::move(st), host, port, interval, target);
        });
    }
    CLOG_INFO("[ProxyGuard] Started: {}:{}, interval={}s", host, port, seconds_text(interval));
}

std::optional<std::pair<std::string, std::uint16_t>> ProxyGuard::target() const {
    // Hands out a copy made under the lock, so the caller can use it while another thread restarts
    // the guard.
    std::shared_lock l(target_->m);
    return target_->value;
}

}  // namespace corvessa::system::proxy::proxy_guard

namespace corvessa::system::proxy {

// The guard is built on the first call; the language runs that initialisation once even if several
// threads arrive together.
proxy_guard::ProxyGuard& PROXY_GUARD() {
    // Never destroyed: the loop ends with the process.
    static auto* guard = new proxy_guard::ProxyGuard();
    return *guard;
}

}  // namespace corvessa::system::proxy
