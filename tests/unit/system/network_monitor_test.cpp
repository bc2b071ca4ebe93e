// The network-change monitor with an injected interface listing and short intervals, against the
// stand-in core: what counts as a change, stale connections closed on a live core, a failed
// restart of a dead core announced to the page, and the loop's start and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>

#include "state/app_state.h"
#include "system/network_monitor.h"
#include "unit/system/system_test_support.h"

namespace corvessa::system_test {
namespace {

namespace nm = system::network_monitor;
using interfaces::Interface;
using List = std::vector<Interface>;

TEST(NetworkSnapshot, CountsAndKeyIgnoreLoopbackAndTunnels) {
    struct Case {
        std::optional<List> list;
        std::size_t count;
        std::optional<std::string> key;
    } cases[] = {
        {std::nullopt, 0, std::nullopt},
        {List{}, 0, std::nullopt},
        {List{{"lo", {"127.0.0.1"}, {"::1"}}, {"eth0", {"192.168.1.23", "10.0.0.2"}, {"fe80::1"}}}, 1,
         "eth0:192.168.1.23"},
        {List{{"tun0", {"198.18.0.1"}, {}}, {"utun", {"198.18.0.2"}, {}}, {"lo0", {"127.0.0.1"}, {}}}, 0,
         std::nullopt},
        // IPv6-only interfaces count but never give the key; interfaces without an address do not count.
        {List{{"wlan0", {}, {"2001:db8::5"}}, {"eth1", {}, {}}, {"eth0", {"10.1.1.1"}, {}}}, 2,
         "eth0:10.1.1.1"},
        // Listing order decides among several IPv4 interfaces.
        {List{{"wlan0", {"192.168.0.9"}, {}}, {"eth0", {"10.1.1.1"}, {}}}, 2, "wlan0:192.168.0.9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nm::get_interface_count(c.list), c.count);
        EXPECT_EQ(nm::get_default_gateway(c.list), c.key);
    }
    // The change message in the log shows keys in exactly this form, and the loop tests below
    // match on it.
    EXPECT_EQ(nm::key_text(std::nullopt), "None");
    EXPECT_EQ(nm::key_text(std::string("eth0:10.0.0.1")), "Some(\"eth0:10.0.0.1\")");
}

// A listing that tests switch between; counts how often it was asked.
struct SwitchableLister {
    // Shared pointers, because the closure made by lister() must hold the same mutex, listing and
    // counter as this object: a set() after the monitor has started is then seen by its next call,
    // and the state lives as long as either side needs it.
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<List>> current = std::make_shared<std::optional<List>>();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    // Runs on the test thread while the loop may be reading the listing, so both sides take the
    // mutex.
    void set(std::optional<List> l) {
        std::lock_guard g(*mu);
        *current = std::move(l);
    }
    interfaces::InterfaceLister lister() const {
        return [mu = mu, current = current, calls = calls] {
            // Counted before the listing is handed out: a higher count tells that a call has
            // begun, not that its result has been dealt with.
            ++*calls;
            std::lock_guard g(*mu);
            return *current;
        };
    }
};

// Intervals of a few milliseconds let several cycles pass quickly. The start and stop test at the
// end sets hours instead, to get a loop that stays waiting.
nm::Timings fast() {
    return nm::Timings{10ms, 40ms, 10ms};
}

const List kHome{{"lo", {"127.0.0.1"}, {}}, {"eth0", {"192.168.1.23"}, {"fe80::1"}}};

class NetworkMonitorLoop : public SystemHomeTest {
protected:
    // The loop works with app and the core manager, so it has to end before the base class takes
    // its environment down. Where a test has stopped the monitor itself, this is a second stop().
    void TearDown() override {
        monitor.stop();
        SystemHomeTest::TearDown();
    }
    // net must already hold the wanted listing when this is called, since the monitor takes its
    // first snapshot from it. Lister and timings are set before start() so that the loop begins
    // with them.
    void start_monitor() {
        monitor.set_lister(net.lister());
        monitor.set_timings(fast());
        monitor.start(app);
    }
    // Waits until the loop has looked at the network `n` more times.
    void let_cycles_pass(int n) {
        // The target is relative to the calls made so far. After a set(), waiting for two calls
        // means that the first, which already sees the new listing, has been handled by the time
        // the second begins. A timeout ends only this helper, as ASSERT_TRUE returns from the
        // function it stands in; the test itself goes on.
        const int target = net.calls->load() + n;
        ASSERT_TRUE(eventually([&] { return net.calls->load() >= target; }));
    }

    SwitchableLister net;
    nm::NetworkMonitor monitor;
};

TEST_F(NetworkMonitorLoop, ChangesThatKeepCountAndKeyGoUnnoticed) {
    LogCapture log;
    net.set(kHome);
    start_monitor();
    // Read directly after start(), so the first snapshot must exist by the time start() returns.
    EXPECT_EQ(monitor.snapshot(), (nm::NetworkState{1, "eth0:192.168.1.23", true}));
    const std::vector<List> same = {
        {{"lo", {"127.0.0.1"}, {}}, {"eth0", {"192.168.1.23"}, {"2001:db8::7"}}},       // IPv6 change
        {{"lo", {"127.0.0.1"}, {}}, {"eth0", {"192.168.1.23", "192.168.1.99"}, {}}},    // second IPv4
        {{"lo", {"127.0.0.1"}, {}}, {"eth0", {"192.168.1.23"}, {}}, {"eth1", {}, {}}},  // no address
        {{"lo", {"127.0.0.1"}, {}},
         {"eth0", {"192.168.1.23"}, {}},
         {"tun0", {"198.18.0.1"}, {}}},  // TUN device
    };
    // The listings follow one another without going back to kHome, so the steps between them must
    // go unnoticed as well, such as eth1 leaving while tun0 appears.
    for (const auto& l : same) {
        net.set(l);
        let_cycles_pass(2);
    }
    for (const auto& m : log.messages()) EXPECT_EQ(m.find("Network change detected"), std::string::npos) << m;
}

TEST_F(NetworkMonitorLoop, ChangeWithALiveCoreClosesItsConnectionsOnly) {
    start_core(free_port(), free_port());
    const auto pid = core::manager::CORE_MANAGER().child_pid();
    // One connection through the core's mixed port to a local server that holds it open.
    const auto mixed = core::manager::CORE_MANAGER().api().get_config()->mixed_port.value();
    HoldServer target;
    int fd = socks5_connect(mixed, target.port());
    ASSERT_GE(fd, 0);
    // The connection has to be in the core's list before the network changes. Otherwise the later
    // check for an empty list could pass although nothing had been closed.
    ASSERT_TRUE(eventually([] {
        auto c = core::manager::CORE_MANAGER().api().get_connections();
        return c.ok() && c->connections && !c->connections->empty();
    }));

    LogCapture log;
    net.set(kHome);
    start_monitor();
    // The primary interface renamed with the same address is a change.
    net.set(List{{"lo", {"127.0.0.1"}, {}}, {"enp3s0", {"192.168.1.23"}, {}}});
    ASSERT_TRUE(
        eventually([&] { return log.has("[NetworkMonitor] Core still alive after network change"); }));
    // The count stays at 1 on both sides, so the key alone made this a change.
    EXPECT_TRUE(
        log.has("[NetworkMonitor] Network change detected: interfaces 1 -> 1, gateway "
                "Some(\"eth0:192.168.1.23\") -> Some(\"enp3s0:192.168.1.23\")"));
    // A missing list and an empty one both mean that no connection is left.
    EXPECT_TRUE(eventually([] {
        auto c = core::manager::CORE_MANAGER().api().get_connections();
        return c.ok() && (!c->connections || c->connections->empty());
    }));
    // The same process id shows that the live core was kept and not replaced.
    EXPECT_EQ(core::manager::CORE_MANAGER().child_pid(), pid);
    EXPECT_TRUE(app.taken().empty());
    ::close(fd);
}

TEST_F(NetworkMonitorLoop, FailedRestartOfADeadCoreIsAnnouncedWithBothFlagsFalse) {
    start_core(free_port(), free_port());
    kill_core();
    // The resolver yields an error in place of a path, so the restart has to fail.
    core::manager::CORE_MANAGER().set_resolver([]() -> Result<fs::path> { return AppError::core_1002(); });
    LogCapture log;
    net.set(kHome);
    start_monitor();
    net.set(std::nullopt);  // the listing fails: count 0, no key
    // The event is what the test waits for; the log lines are then checked without waiting, so
    // they must have been written before it was sent.
    ASSERT_TRUE(eventually([&] { return !app.taken().empty(); }));
    EXPECT_TRUE(
        log.has("[NetworkMonitor] Network change detected: interfaces 1 -> 0, gateway "
                "Some(\"eth0:192.168.1.23\") -> None"));
    EXPECT_TRUE(log.has("[NetworkMonitor] Core not alive after network change, triggering restart"));
    bool failed = false;
    // Only the start of the line is compared, because the text of the error follows it.
    for (const auto& m : log.messages())
        failed = failed || m.rfind("[NetworkMonitor] Failed to restart core: ", 0) == 0;
    EXPECT_TRUE(failed);
    // taken() leaves the events in place: they are read in the wait above, here, and once more at
    // the end, where there must still be just one.
    auto events = app.taken();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "core-status-change");
    const auto& payload = events[0].second;
    ASSERT_EQ(payload.size(), 3u);
    // Walking the payload with an iterator checks the order of the keys along with their values.
    auto it = payload.begin();
    EXPECT_EQ(it.key(), "connected");
    EXPECT_EQ(*it, false);
    ++it;
    EXPECT_EQ(it.key(), "coreRunning");
    EXPECT_EQ(*it, false);
    ++it;
    EXPECT_EQ(it.key(), "timestamp");
    EXPECT_TRUE(it->is_number_integer());
    // While the failure persists nothing changes any more.
    let_cycles_pass(3);
    EXPECT_EQ(app.taken().size(), 1u);
}

// A core that was stopped on purpose (by the user through stop_core, or by the exit clean-up)
// stays stopped across a network change: nothing is launched, counted or announced.
TEST_F(NetworkMonitorLoop, ChangeAfterAStopOnPurposeLeavesTheCoreStopped) {
    // Both ways of stopping go through the same steps, each with a core of its own.
    const std::pair<const char*, std::function<void()>> stops[] = {
        {"stop_core",
         [this] {
             state::AppState state;
             ASSERT_TRUE(commands::core::stop_core(app, state).ok());
         }},
        {"exit clean-up", [] { core::manager::stop_core_at_exit(); }},
    };
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        start_core(free_port(), free_port());
        const auto pid = core::manager::CORE_MANAGER().child_pid().value();
        stop();
        // The process must be gone before the monitor starts, so that the change meets a dead core
        // and not one still shutting down.
        ASSERT_TRUE(core_test::wait_dead(pid, 5s));
        // Both numbers are read after the stop, so whatever the stop itself counted or announced
        // is not blamed on the monitor.
        const auto restarts = core::manager::CORE_MANAGER().restart_count();
        const auto events = app.taken().size();

        LogCapture log;
        net.set(kHome);
        start_monitor();
        net.set(List{{"lo", {"127.0.0.1"}, {}}, {"wlan0", {"10.0.0.7"}, {}}});
        // This line proves that the change was seen and a decision taken; without it the checks
        // for missing log lines below would prove nothing.
        ASSERT_TRUE(eventually(
            [&] { return log.has("[NetworkMonitor] Core was stopped on request, not restarting"); }));
        let_cycles_pass(2);
        EXPECT_FALSE(log.has("[NetworkMonitor] Core not alive after network change, triggering restart"));
        EXPECT_FALSE(log.has("Restarting Mihomo core..."));
        EXPECT_EQ(core::manager::CORE_MANAGER().running_mode(), core::manager::RunningMode::NotRunning);
        EXPECT_FALSE(core::manager::CORE_MANAGER().child_pid().has_value());
        EXPECT_EQ(core::manager::CORE_MANAGER().restart_count(), restarts);
        EXPECT_EQ(app.taken().size(), events);
        // Without this the loop would run on into the next round, where going back to kHome would
        // itself be a change.
        monitor.stop();
    }
}

// A core killed from outside died by itself: the next network change brings it back.
TEST_F(NetworkMonitorLoop, ChangeAfterTheCoreDiedByItselfRestartsIt) {
    start_core(free_port(), free_port());
    const auto old_pid = core::manager::CORE_MANAGER().child_pid().value();
    kill_core();
    // Read after the kill and before the change, so the difference of 1 below belongs to the
    // monitor's restart.
    const auto restarts = core::manager::CORE_MANAGER().restart_count();

    LogCapture log;
    net.set(kHome);
    start_monitor();
    net.set(List{{"lo", {"127.0.0.1"}, {}}, {"wlan0", {"10.0.0.7"}, {}}});
    ASSERT_TRUE(eventually([&] { return log.has("[NetworkMonitor] Core restarted after network change"); }));
    EXPECT_TRUE(log.has("[NetworkMonitor] Core not alive after network change, triggering restart"));
    EXPECT_EQ(core::manager::CORE_MANAGER().restart_count(), restarts + 1);
    EXPECT_TRUE(core::manager::CORE_MANAGER().is_alive());
    const auto pid = core::manager::CORE_MANAGER().child_pid();
    ASSERT_TRUE(pid.has_value());
    EXPECT_NE(*pid, old_pid);
    EXPECT_TRUE(core_test::process_alive(*pid));
    // Only the failed restart above sends an event; a successful one stays silent.
    EXPECT_TRUE(app.taken().empty());
}

TEST_F(NetworkMonitorLoop, StopEndsAWaitingLoopAtOnceAndRestartReplacesIt) {
    LogCapture log;
    net.set(kHome);
    monitor.set_lister(net.lister());
    // With waits of an hour, a quick return from stop() is possible only if it wakes the loop.
    monitor.set_timings(nm::Timings{std::chrono::hours(1), std::chrono::hours(1), 10ms});
    monitor.start(app);
    // The second start() meets a running loop and has to end it before beginning its own.
    monitor.start(app);
    const auto t0 = std::chrono::steady_clock::now();
    monitor.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_FALSE(monitor.snapshot().has_value());

    std::vector<std::string> lifecycle;
    for (const auto& m : log.messages())
        if (m == "[NetworkMonitor] Stopped" || m == "[NetworkMonitor] Started") lifecycle.push_back(m);
    // Each start() stops first, even when nothing runs yet, which gives Stopped, Started twice;
    // the explicit stop() adds the last Stopped.
    EXPECT_EQ(lifecycle, (std::vector<std::string>{"[NetworkMonitor] Stopped", "[NetworkMonitor] Started",
                                                   "[NetworkMonitor] Stopped", "[NetworkMonitor] Started",
                                                   "[NetworkMonitor] Stopped"}));
    // Two here against three "Stopped" lines: the first stop found no loop that could receive a
    // signal or exit.
    EXPECT_EQ(log.count("[NetworkMonitor] Received stop signal"), 2);
    EXPECT_EQ(log.count("[NetworkMonitor] Monitor loop exited"), 2);
}

}  // namespace
}  // namespace corvessa::system_test
