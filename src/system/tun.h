// The program's own TUN device, made, addressed and removed with the system's `ip` command, and
// the memory of whether it is up. One process-wide manager; nothing is persisted, and nothing
// here reads or changes the settings or the proxy core.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace corvessa::system::tun {

// The device parameters: fixed for the life of the process.
struct TunConfig {
    std::string name = "utun";
    std::string address = "172.19.0.1/30";  // the part before "/" is added to the device
    std::vector<std::string> dns{"172.19.0.2"};
    std::uint32_t mtu = 9000;
    bool auto_route = true;
};

struct TunStatus {
    std::optional<std::uint64_t> started_at;   // Unix seconds of the last successful enable
    std::optional<std::uint64_t> uptime_secs;  // only in copies from TunManager::get_status
    std::optional<std::string> device;
    bool enabled = false;
    bool has_privilege = false;  // outcome of the last enable's privilege check
};

// What the kernel says about this process's privileges.
struct ProcessPrivileges {
    std::uint32_t real_uid = 0;
    std::uint64_t effective_caps = 0;
    std::uint64_t bounding_caps = 0;  // what the process may ever gain; grants nothing by itself
};
using PrivilegeReader = std::function<std::optional<ProcessPrivileges>()>;

// The "Uid:", "CapEff:" and "CapBnd:" lines of /proc/<pid>/status.
std::optional<ProcessPrivileges> parse_proc_status(std::string_view text);
std::optional<ProcessPrivileges> read_own_privileges();
// Root, or CAP_NET_ADMIN in the effective set. A capability that is only in the bounding set
// (which every unprivileged process has) does not count.
bool can_manage_network(const ProcessPrivileges& p);

// A name the kernel accepts for a network device (1-15 bytes, not "." or "..", no "/", ":" or
// white space), and not one `ip` would read as an option.
bool valid_device_name(std::string_view name);
// The address part of "<address>[/<prefix>]" when both parts are well formed (IPv4 or IPv6,
// prefix within the family's width).
std::optional<std::string> device_address(std::string_view address_with_prefix);

// A duration as log lines show it: the largest of s, ms, µs and ns with an integer part of at
// least 1, up to nine decimals, no trailing zeros ("1.5s", "812.04ms", "0ns").
std::string debug_duration(std::chrono::nanoseconds d);
// Whether a teardown took long enough to warn about (over 3 seconds).
bool teardown_too_slow(std::chrono::nanoseconds d);

// The programs the manager runs, each as an argument vector (never through a shell). Tests
// point `ip` into a network namespace of their own and the elevation tries at programs with
// known outcomes.
struct TunHooks {
    PrivilegeReader privileges = read_own_privileges;
    std::vector<std::string> ip{"ip"};
    std::vector<std::string> first_elevation{"pkexec"};
    std::vector<std::string> second_elevation{"sudo", "-n"};
};

class TunManager {
public:
    explicit TunManager(TunConfig config = {}, TunHooks hooks = {});

    // Privilege check (and elevation request), create, bring up, address. Succeeds only when
    // every step did; a failed step undoes what this call created.
    Status enable();
    // Flush, bring down, delete; failures are logged only. Returns how long it took.
    std::chrono::nanoseconds disable();
    TunStatus get_status() const;
    bool enabled() const;

    void set_hooks_for_testing(TunHooks hooks);

private:
    TunHooks hooks() const;

    mutable std::shared_mutex config_mu_;
    TunConfig config_;
    mutable std::shared_mutex instant_mu_;
    std::optional<std::chrono::steady_clock::time_point> start_instant_;
    mutable std::shared_mutex status_mu_;
    TunStatus status_;
    mutable std::shared_mutex hooks_mu_;
    TunHooks hooks_;
};

// The process-wide manager, created on first use and kept until exit.
std::shared_ptr<TunManager> TUN_MANAGER();

}  // namespace corvessa::system::tun
