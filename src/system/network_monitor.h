// The network-change monitor: every few seconds it compares the number of network interfaces
// that carry an address and the primary IPv4 interface with its address against the last
// snapshot. After a change it closes the live core's stale connections, or restarts a core that
// died by itself (never one that was stopped on purpose) and, when the system proxy was on,
// points the desktop at it again; a failed restart is announced to the page as
// "core-status-change" with both flags false.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/restart_policy.h"
#include "system/interfaces.h"
#include "utils/background_loop.h"

namespace corvessa::platform {
class AppHandle;
}

namespace corvessa::system::network_monitor {

struct NetworkState {
    std::size_t interface_count = 0;
    std::optional<std::string> default_gateway;  // "eth0:192.168.1.23"
    bool active = false;
    bool operator==(const NetworkState&) const = default;
};

// Interfaces whose name does not begin with "lo", "tun" or "utun" and that have an address;
// 0 when the listing failed.
std::size_t get_interface_count(const std::optional<std::vector<interfaces::Interface>>& list);
// The first such interface with an IPv4 address, as "name:address"; none when none qualifies.
std::optional<std::string> get_default_gateway(const std::optional<std::vector<interfaces::Interface>>& list);
// "None" or Some("eth0:192.168.1.23"), as the change log line writes a key.
std::string key_text(const std::optional<std::string>& key);

struct Timings {
    std::chrono::milliseconds first_delay{3000};
    std::chrono::milliseconds period{5000};
    std::chrono::milliseconds settle{2000};
};

class NetworkMonitor {
public:
    NetworkMonitor();
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // Stops a running loop, takes a snapshot and starts watching. `app` must outlive the loop.
    void start(platform::AppHandle& app);
    // Ends the loop: at once while it waits, after the cycle under way otherwise.
    void stop();

    std::optional<NetworkState> snapshot() const;

    // Test seams; production uses the real listing and the timings above.
    void set_lister(interfaces::InterfaceLister lister);
    void set_timings(Timings timings);

    struct SnapshotSlot {
        mutable std::shared_mutex m;
        std::optional<NetworkState> value;
    };

private:
    void stop_locked();

    // Orders start against stop (a stop waits for the cycle under way); the loop never takes it.
    std::mutex lifecycle_;
    std::shared_ptr<SnapshotSlot> snapshot_;
    utils::background_loop::BackgroundLoop loop_;
    interfaces::InterfaceLister lister_;
    Timings timings_;
};

// What a change does for a core that died by itself: restart it, then (when the system proxy was
// on) point the desktop at it again; the second returns an error text or nothing. Installed by
// the assembly, which owns both; without one a dead core counts as a failed restart.
struct RestartPolicy {
    core::restart_policy::RestartAfterCrash restart_core_after_crash;
    std::function<std::optional<std::string>()> enable_system_proxy;
};
void set_restart_policy(RestartPolicy policy);

// The reaction to a detected change (run inside the loop).
void handle_network_change(platform::AppHandle& app);

// The process-wide monitor, created on first use and kept until exit.
NetworkMonitor& NETWORK_MONITOR();

// The setup hook's task: starts NETWORK_MONITOR and logs "Network monitor started".
void start_network_monitor(platform::AppHandle& app);

}  // namespace corvessa::system::network_monitor
