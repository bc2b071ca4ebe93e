// The proxy guard: while the desktop is connected through the system proxy, a background loop
// looks at the desktop proxy every interval and points it back at the proxy core when someone
// switched it off or elsewhere. One guard serves the whole process (PROXY_GUARD); starting it
// again replaces the running loop, stopping it is immediate for a sleeping loop and waits for
// a check under way, so no restore can land after stop() has returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "utils/background_loop.h"

namespace corvessa::system::proxy::proxy_guard {

class ProxyGuard {
public:
    ProxyGuard();
    ~ProxyGuard();  // stops a running loop
    ProxyGuard(const ProxyGuard&) = delete;
    ProxyGuard& operator=(const ProxyGuard&) = delete;

    // Stops any running loop, then guards host:port, checking every `interval` (the first check
    // one interval after the start).
    void start(std::string host, std::uint16_t port, std::chrono::milliseconds interval);
    void stop();

    // The address being guarded, while a loop runs.
    std::optional<std::pair<std::string, std::uint16_t>> target() const;

    struct TargetSlot {
        mutable std::shared_mutex m;
        std::optional<std::pair<std::string, std::uint16_t>> value;
    };

private:
    void stop_locked();

    // Orders start against stop (a stop waits for the check under way); the loop never takes it.
    std::mutex lifecycle_;
    std::shared_ptr<TargetSlot> target_;
    utils::background_loop::BackgroundLoop loop_;
};

}  // namespace corvessa::system::proxy::proxy_guard

namespace corvessa::system::proxy {
// The process-wide guard, created on first use and kept until exit.
proxy_guard::ProxyGuard& PROXY_GUARD();
}  // namespace corvessa::system::proxy
