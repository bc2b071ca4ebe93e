/*
 * Polls the interface listing in a background loop and reacts when the interface count or the
 * primary address differs from the stored snapshot. Starting takes the baseline and launches the
 * loop; each cycle compares and updates the snapshot under its lock, then waits for the network to
 * settle and reacts with that lock released. The reaction closes the connections of a live core,
 * or hands a dead one to the installed restart policy and then restores the system proxy if it was
 * on. A separate lifecycle lock orders start and stop, and emptying the snapshot also ends the
 * loop.
 */
#include "system/network_monitor.h"

#include <nlohmann/json.hpp>

#include "core/manager.h"
#include "platform/app_handle.h"
#include "system/proxy_guard.h"
#include "utils/logger.h"
#include "utils/time.h"

namespace corvessa::system::network_monitor {

namespace {

using corvessa::core::manager::CORE_MANAGER;

// A prefix test: "lo", "tun0" and "utun3" are left out, and so is any other name with such a
// beginning. A tunnel coming up or going down is therefore not taken for a network change.
bool counted(const std::string& name) {
    return name.rfind("lo", 0) != 0 && name.rfind("tun", 0) != 0 && name.rfind("utun", 0) != 0;
}

using utils::background_loop::stopped_within;

// Shares ownership of the slot but only borrows `app`. The lister and timings are the loop's own
// copies, so later changes through the setters do not reach a running loop.
void monitor_loop(std::stop_token st, std::shared_ptr<NetworkMonitor::SnapshotSlot> slot,
                  platform::AppHandle* app, interfaces::InterfaceLister lister, Timings timings) {
    if (stopped_within(st, timings.first_delay)) {
        CLOG_DEBUG("[NetworkMonitor] Received stop signal");
        CLOG_DEBUG("[NetworkMonitor] Monitor loop exited");
        return;
    }
    for (;;) {
        // The wait comes before the check, so the first comparison falls after both delays: 3000 +
        // 5000 = 8000 ms with the default timings.
        if (stopped_within(st, timings.period)) {
            CLOG_DEBUG("[NetworkMonitor] Received stop signal");
            break;
        }
        bool changed = false;
        {
            std::unique_lock l(slot->m);
            // stop_locked empties the slot. A cycle that gets the lock after that ends here,
            // before it touches the missing value.
            if (!slot->value || !slot->value->active) break;
            const auto list = lister();
            // A failed listing gives 0 and no key, the same as a machine without counted
            // addresses. It is handled as a change if the snapshot held anything else.
            const std::size_t count = get_interface_count(list);
            auto key = get_default_gateway(list);
            if (count != slot->value->interface_count || key != slot->value->default_gateway) {
                CLOG_INFO("[NetworkMonitor] Network change detected: interfaces {} -> {}, gateway {} -> {}",
                          slot->value->interface_count, count, key_text(slot->value->default_gateway),
                          key_text(key));
                // Stored before the reaction, so one change is handled once; anything that changes
                // during the settling wait shows up in the next cycle.
                slot->value->interface_count = count;
                slot->value->default_gateway = std::move(key);
                changed = true;
            }
        }
        if (!changed) continue;
        // Runs with the slot unlocked, so a stop can empty it and cut this wait short, in which
        // case the reaction is skipped.
        if (stopped_within(st, timings.settle)) {
            CLOG_DEBUG("[NetworkMonitor] Received stop signal");
            break;
        }
        handle_network_change(*app);
    }
    CLOG_DEBUG("[NetworkMonitor] Monitor loop exited");
}

}  // namespace

// Counts interfaces, not addresses: eth0 with two addresses adds 1, and wlan0 with none adds 0.
std::size_t get_interface_count(const std::optional<std::vector<interfaces::Interface>>& list) {
    if (!list) return 0;
    std::size_t n = 0;
    for (const auto& i : *list)
        if (counted(i.name) && i.address_count() > 0) ++n;
    return n;
}

// The key holds an interface's own address, not a router's, and no routing table is read. Listing
// order decides between candidates, so a change of order alone can change the key.
std::optional<std::string> get_default_gateway(
    const std::optional<std::vector<interfaces::Interface>>& list) {
    if (!list) return std::nullopt;
    for (const auto& i : *list)
        if (counted(i.name) && !i.ipv4.empty()) return i.name + ":" + i.ipv4.front();
    return std::nullopt;
}

std::string key_text(const std::optional<std::string>& key) {
    if (!key) return "None";
    return "Some(\"" + *key + "\")";
}

namespace {
std::mutex g_policy_mu;
RestartPolicy g_policy;  // guarded by g_policy_mu

// Returns a copy, so the callbacks run without g_policy_mu held and a new policy can be installed
// during a restart.
RestartPolicy restart_policy() {
    std::lock_guard lock(g_policy_mu);
    return g_policy;
}
}  // namespace

void set_restart_policy(RestartPolicy policy) {
    std::lock_guard lock(g_policy_mu);
    g_policy = std::move(policy);
}

void handle_network_change(platform::AppHandle& app) {
    auto& manager = CORE_MANAGER();
    if (manager.is_alive()) {
        CLOG_INFO("[NetworkMonitor] Core still alive after network change");
        // A failure here is only logged; the core is left running and is not restarted.
        if (auto st = manager.api().close_all_connections(); !st.ok())
            CLOG_WARN("[NetworkMonitor] Failed to close stale connections: {}", st.error().display());
        return;
    }
    // The system proxy is the user's choice: it is on exactly while the guard watches it
    // (enable_system_proxy starts the guard, disable_system_proxy stops it). Only a proxy that
    // was on when the core went down is switched on again.
    const bool proxy_was_on = system::proxy::PROXY_GUARD().target().has_value();

    // Only a core that went down by itself is restarted; one that the user or the exit stopped
    // stays stopped (decided under the manager's lifecycle lock, as for the status poller).
    auto crashed = [] {
        CLOG_WARN("[NetworkMonitor] Core not alive after network change, triggering restart");
    };
    // Copied once, so the restart and the proxy step use the same policy even if another is
    // installed in between.
    const RestartPolicy policy = restart_policy();
    // Three outcomes follow: true means restarted, false means stopped on request, and an error
    // means the restart failed. A missing callback is turned into an error, since calling an empty
    // std::function would throw.
    Result<bool> restarted = policy.restart_core_after_crash
                                 ? policy.restart_core_after_crash(3, crashed)
                                 : Result<bool>(AppError::internal("No restart policy installed"));
    if (restarted.ok() && !restarted.value()) {
        CLOG_INFO("[NetworkMonitor] Core was stopped on request, not restarting");
        return;
    }
    // This is the only outcome announced to the page from here; the others are just logged.
    if (!restarted.ok()) {
        CLOG_ERROR("[NetworkMonitor] Failed to restart core: {}", restarted.error().display());
        nlohmann::ordered_json payload;
        payload["connected"] = false;
        payload["coreRunning"] = false;
        payload["timestamp"] = utils::time::now_millis();
        app.emit("core-status-change", payload);
        return;
    }
    CLOG_INFO("[NetworkMonitor] Core restarted after network change");
    if (!proxy_was_on) {
        CLOG_INFO("[NetworkMonitor] System proxy was off, leaving it off");
        return;
    }
    if (!policy.enable_system_proxy) {
        CLOG_ERROR("[NetworkMonitor] Failed to re-enable system proxy: no restart policy installed");
        return;
    }
    // A returned text is the error; an empty optional means success.
    if (auto err = policy.enable_system_proxy())
        CLOG_ERROR("[NetworkMonitor] Failed to re-enable system proxy: {}", *err);
}

NetworkMonitor::NetworkMonitor()
    : snapshot_(std::make_shared<SnapshotSlot>()), lister_(interfaces::list_interfaces) {}

// Ends the loop before the members are destroyed.
NetworkMonitor::~NetworkMonitor() {
    loop_.stop();
}

// Takes effect at the next start, which copies the lister into the new loop.
void NetworkMonitor::set_lister(interfaces::InterfaceLister lister) {
    std::lock_guard l(lifecycle_);
    lister_ = std::move(lister);
}

void NetworkMonitor::set_timings(Timings timings) {
    std::lock_guard l(lifecycle_);
    timings_ = timings;
}

// The caller must hold lifecycle_. The stop is requested first so that waits end early, then the
// slot is emptied, which may have to wait for a listing under way, and last the loop is stopped.
// The slot lock must be released before that last step, because the loop may need it to finish its
// cycle.
void NetworkMonitor::stop_locked() {
    loop_.request_stop();
    {
        std::unique_lock w(snapshot_->m);
        snapshot_->value.reset();
    }
    CLOG_INFO("[NetworkMonitor] Stopped");
    loop_.stop();
}

void NetworkMonitor::stop() {
    std::lock_guard l(lifecycle_);
    stop_locked();
}

void NetworkMonitor::start(platform::AppHandle& app) {
    {
        std::lock_guard l(lifecycle_);
        stop_locked();
        // The baseline has to be stored before the loop starts, because the loop exits when it
        // finds the slot empty.
        const auto list = lister_();
        {
            std::unique_lock w(snapshot_->m);
            snapshot_->value = NetworkState{get_interface_count(list), get_default_gateway(list), true};
        }
        // Captures copies and the shared slot rather than `this`, so the loop never reads members
        // that the setters may be changing.
        loop_.start([slot = snapshot_, app = &app, lister = lister_, timings = timings_](std::stop_token st) {
            monitor_loop(std::move(st), slot, app, lister, timings);
        });
    }
    CLOG_INFO("[NetworkMonitor] Started");
}

// Returns a copy, which is none before the first start and after a stop. A call can wait while the
// loop holds the lock for a listing.
std::optional<NetworkState> NetworkMonitor::snapshot() const {
    std::shared_lock l(snapshot_->m);
    return snapshot_->value;
}

// Simultaneous first calls still create a single monitor, since the language initialises a local
// static once.
NetworkMonitor& NETWORK_MONITOR() {
    // Never destroyed: the loop ends with the process.
    static auto* monitor = new NetworkMonitor();
    return *monitor;
}

// Calling this again takes a new baseline and replaces the running loop, because start stops the
// old one first.
void start_network_monitor(platform::AppHandle& app) {
    NETWORK_MONITOR().start(app);
    CLOG_INFO("Network monitor started");
}

}  // namespace corvessa::system::network_monitor
