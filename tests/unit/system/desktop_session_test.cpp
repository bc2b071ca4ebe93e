// The desktop system proxy on a real GNOME settings store: gsettings and dconf inside the
// private D-Bus session of the system_proxy_desktop CTest entry (HOME and the XDG directories
// in the build tree), so dconf keeps a database of its own that reads back across processes.
// Outside that entry every test here skips.
#include <gtest/gtest.h>

#include "commands/system/proxy.h"
#include "commands/system/proxy_repair.h"
#include "lib/exit_cleanup.h"
#include "lib/exit_steps.h"
#include "system/network_monitor.h"
#include "system/proxy.h"
#include "system/proxy_guard.h"
#include "unit/system/system_test_support.h"

namespace corvessa::system_test {
namespace {

namespace cmd = commands::system::proxy;
using system::proxy::SystemProxyConfig;

// The mode and the ignore-hosts list live in this schema. Host and port live in its child schemas,
// whose names the tests form by appending .http, .https or .socks.
const char* const kSchema = "org.gnome.system.proxy";
// The default bypass list in the form gsettings prints it, compared as one text, so the order, the
// quotes and the space after each comma all count. The same six entries are spelled out in
// desktop_setter_test.cpp; a changed default has to be changed in both places.
const std::string kDefaultIgnore =
    "['localhost', '127.0.0.1', '192.168.0.0/16', '10.0.0.0/8', '172.16.0.0/12', '::1']";

// Puts each test on a freshly reset GNOME store and stops the process-wide guard afterwards. The
// aliases further down reuse this class under other names, because TEST_F takes the suite name
// from the word it is given; that splits the tests into suites without a second fixture.
class DesktopSession : public SystemHomeTest {
protected:
    void SetUp() override {
        // Comes before anything else so that a skipped run leaves the settings untouched.
        // GoogleTest still calls TearDown after a skip in SetUp, which is why TearDown asks the
        // same question again.
        REQUIRE_PRIVATE_DESKTOP_SESSION();
        SystemHomeTest::SetUp();
        desktop_.emplace("XDG_CURRENT_DESKTOP", "GNOME");
        // All tests of the run share one dconf database, so whatever the previous test stored has
        // to go first. Several tests count on finding the mode at 'none' without setting it.
        gsettings_reset();
    }
    void TearDown() override {
        if (!in_private_desktop_session()) return;
        // The guard runs a loop of its own and outlives a test that leaves it started. It is
        // stopped while the environment is still in place, so that it cannot write to the desktop
        // during the teardown or during the next test.
        system::proxy::PROXY_GUARD().stop();
        desktop_.reset();
        SystemHomeTest::TearDown();
    }
    // Fills in the HTTP address alone. The HTTPS and SOCKS addresses stay unset and the bypass
    // list keeps its default, which lets the tests see what the setter derives from a single
    // address.
    static SystemProxyConfig on(const std::string& address) {
        SystemProxyConfig c;
        c.enabled = true;
        c.http_proxy = address;
        return c;
    }
    static std::string mode() { return gsettings_get(kSchema, "mode"); }
    static std::string http() {
        return gsettings_get("org.gnome.system.proxy.http", "host") + " " +
               gsettings_get("org.gnome.system.proxy.http", "port");
    }

private:
    // An optional, so that the variable is set after the base SetUp and given back before the base
    // TearDown rather than with the object's own lifetime.
    std::optional<ScopedEnv> desktop_;
};

using DesktopSessionGnome = DesktopSession;

TEST_F(DesktopSessionGnome, EnableWritesEveryProxyAndTheBypassListThenDisableOnlyTheMode) {
    ASSERT_TRUE(system::proxy::set_system_proxy(on("127.0.0.1:7890")).ok());
    EXPECT_EQ(mode(), "'manual'");
    // One HTTP address was given, yet all three child schemas must hold its host and port.
    for (const char* sub : {"http", "https", "socks"}) {
        EXPECT_EQ(gsettings_get(std::string(kSchema) + "." + sub, "host"), "'127.0.0.1'") << sub;
        EXPECT_EQ(gsettings_get(std::string(kSchema) + "." + sub, "port"), "7890") << sub;
    }
    EXPECT_EQ(gsettings_get(kSchema, "ignore-hosts"), kDefaultIgnore);

    auto st = system::proxy::get_system_proxy_status();
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_TRUE(st->enabled);
    EXPECT_EQ(st->http_proxy, "127.0.0.1:7890");
    EXPECT_EQ(st->https_proxy, "127.0.0.1:7890");
    // The socks schema was just seen to hold the address, but the status leaves it out: it reports
    // the HTTP and HTTPS addresses and keeps socks_proxy empty.
    EXPECT_FALSE(st->socks_proxy);
    EXPECT_EQ(st->bypass, system::proxy::default_bypass_list());

    ASSERT_TRUE(system::proxy::clear_system_proxy().ok());
    EXPECT_EQ(mode(), "'none'");
    EXPECT_EQ(http(), "'127.0.0.1' 7890");  // kept on the desktop
    EXPECT_EQ(gsettings_get(kSchema, "ignore-hosts"), kDefaultIgnore);
    // Host and port are still stored at this point, so empty addresses here show that the status
    // goes by the mode and does not pass on leftovers.
    auto off = system::proxy::get_system_proxy_status();
    ASSERT_TRUE(off.ok());
    EXPECT_FALSE(off->enabled);
    EXPECT_FALSE(off->http_proxy);
    EXPECT_FALSE(off->https_proxy);
}

TEST_F(DesktopSessionGnome, AddressFormsAndTheDisabledRecordNeedsNoAddress) {
    // With no HTTP address the HTTPS one takes its place, and it lands in the http schema as well.
    SystemProxyConfig https_only;
    https_only.enabled = true;
    https_only.https_proxy = "127.0.0.1:7891";
    ASSERT_TRUE(system::proxy::set_system_proxy(https_only).ok());
    EXPECT_EQ(http(), "'127.0.0.1' 7891");

    // The brackets are part of the stored host. Joining host and port with a colon therefore gives
    // back the address that was set, "[::1]:7892", with no doubt about where the port starts.
    ASSERT_TRUE(system::proxy::set_system_proxy(on("[::1]:7892")).ok());
    EXPECT_EQ(http(), "'[::1]' 7892");
    EXPECT_EQ(system::proxy::get_system_proxy_status()->http_proxy, "[::1]:7892");

    // A single plus before the port is accepted and does not reach the store: "+7893" is kept as
    // the number 7893.
    ASSERT_TRUE(system::proxy::set_system_proxy(on("127.0.0.1:+7893")).ok());
    EXPECT_EQ(http(), "'127.0.0.1' 7893");

    // A list given by the caller replaces the default entirely and keeps its order.
    auto custom = on("127.0.0.1:7894");
    custom.bypass = {"*.local", "fd00::/8"};
    ASSERT_TRUE(system::proxy::set_system_proxy(custom).ok());
    EXPECT_EQ(gsettings_get(kSchema, "ignore-hosts"), "['*.local', 'fd00::/8']");

    // The mode is 'manual' from the writes above, so 'none' afterwards shows that this call
    // switched it. An enabled config without an address would be refused instead.
    SystemProxyConfig off;  // enabled false, no address at all
    ASSERT_TRUE(system::proxy::set_system_proxy(off).ok());
    EXPECT_EQ(mode(), "'none'");
}

TEST_F(DesktopSessionGnome, ReadingADesktopThatOthersConfigured) {
    // Host and port stored, but the mode is not manual: off, no addresses.
    gsettings_set("org.gnome.system.proxy.http", "host", "'10.0.0.1'");
    gsettings_set("org.gnome.system.proxy.http", "port", "3128");
    gsettings_set(kSchema, "mode", "'auto'");
    auto st = system::proxy::get_system_proxy_status();
    ASSERT_TRUE(st.ok());
    EXPECT_FALSE(st->enabled);
    EXPECT_FALSE(st->http_proxy);

    // A bypass list with blanks and empty entries.
    gsettings_set(kSchema, "mode", "'manual'");
    gsettings_set(kSchema, "ignore-hosts", "[' localhost', ' ', '127.0.0.1 ', '']");
    st = system::proxy::get_system_proxy_status();
    ASSERT_TRUE(st.ok());
    EXPECT_TRUE(st->enabled);
    // The address stored before the mode was 'auto' becomes visible as soon as the mode is
    // 'manual'; no new write of host or port is needed.
    EXPECT_EQ(st->http_proxy, "10.0.0.1:3128");
    EXPECT_EQ(st->bypass, (std::vector<std::string>{"localhost", "127.0.0.1"}));
}

TEST_F(DesktopSessionGnome, AWriteThatDoesNotReadBackIsAFailure) {
    // Gives the mode a known value, so that the check after the block can tell an untouched store
    // from a changed one.
    ASSERT_TRUE(system::proxy::clear_system_proxy().ok());
    {
        // Without a session bus gsettings and dconf exit 0 and store nothing.
        ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        // DISPLAY goes as well because D-Bus can find or launch a session bus through the X
        // display when the address variable is missing.
        ScopedEnv no_display("DISPLAY", nullptr);
        auto st = system::proxy::set_system_proxy(on("127.0.0.1:7890"));
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().code(), 3003);
        EXPECT_EQ(st.error().text().rfind("Failed to set system proxy: ", 0), 0u) << st.error().text();
        // The tools report success here, so the exit code cannot reveal the loss. The failure has
        // to come from reading the values back and comparing them.
        EXPECT_NE(st.error().text().find("did not keep"), std::string::npos) << st.error().text();
    }
    EXPECT_EQ(mode(), "'none'");
}

TEST_F(DesktopSessionGnome, DconfIsUsedWhenGsettingsIsMissing) {
    // A PATH holding dconf alone.
    const fs::path bin = root / "only-dconf";
    fs::create_directories(bin);
    // The link is the directory's single entry, so a search for gsettings through PATH fails and
    // the fallback has to do both the write and the read. The test needs dconf at exactly this
    // path.
    fs::create_symlink("/usr/bin/dconf", bin / "dconf");
    {
        ScopedEnv path("PATH", bin.c_str());
        ASSERT_TRUE(system::proxy::set_system_proxy(on("127.0.0.1:7895")).ok());
        auto st = system::proxy::get_system_proxy_status();
        ASSERT_TRUE(st.ok()) << st.error().text();
        EXPECT_TRUE(st->enabled);
        EXPECT_EQ(st->http_proxy, "127.0.0.1:7895");
    }
    // Read after the block, with the ordinary PATH back, so the values written through dconf are
    // confirmed by a second route.
    EXPECT_EQ(mode(), "'manual'");
    EXPECT_EQ(http(), "'127.0.0.1' 7895");
}

// --- the guard ---

using DesktopSessionGuard = DesktopSession;

TEST_F(DesktopSessionGuard, RestoresAProxySwitchedOffOrRedirectedBehindItsBack) {
    ASSERT_TRUE(system::proxy::set_system_proxy(on("127.0.0.1:7890")).ok());
    LogCapture log;
    auto& guard = system::proxy::PROXY_GUARD();
    // The target equals what the desktop already holds, so the guard has nothing to restore until
    // the next write disturbs it.
    guard.start("127.0.0.1", 7890, 200ms);

    gsettings_set(kSchema, "mode", "'none'");
    ASSERT_TRUE(eventually([] { return mode() == "'manual'"; }));
    EXPECT_TRUE(log.has("[ProxyGuard] System proxy was disabled externally"));
    EXPECT_TRUE(log.has("[ProxyGuard] Restoring system proxy to 127.0.0.1:7890"));
    EXPECT_EQ(gsettings_get(kSchema, "ignore-hosts"), kDefaultIgnore);

    // Host and port are two writes; the guard is paused across them so that it sees the finished
    // redirection rather than the half-way one (either is restored, but the log would differ).
    guard.stop();
    gsettings_set("org.gnome.system.proxy.http", "host", "'10.0.0.1'");
    gsettings_set("org.gnome.system.proxy.http", "port", "3128");
    // The restarted guard meets a redirection that is already complete, which is why the log line
    // can be expected to carry the whole new address, host and port together.
    guard.start("127.0.0.1", 7890, 200ms);
    ASSERT_TRUE(eventually([] { return http() == "'127.0.0.1' 7890"; }));
    EXPECT_TRUE(log.has("[ProxyGuard] System proxy changed: 127.0.0.1:7890 -> 10.0.0.1:3128"));

    // Only the bypass list changed: no action. (A fresh start first: the loop above may still be
    // finishing the restore's other writes.)
    guard.start("127.0.0.1", 7890, 200ms);
    ASSERT_EQ(http(), "'127.0.0.1' 7890");
    // Earlier steps already logged restores, so the check below compares with this count instead
    // of expecting zero.
    const long restores = log.count("[ProxyGuard] Restoring system proxy to 127.0.0.1:7890");
    gsettings_set(kSchema, "ignore-hosts", "['example.org']");
    // Long enough for three checks at 200 ms. If a changed bypass list counted as a change, a
    // restore would have been logged by then.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(log.count("[ProxyGuard] Restoring system proxy to 127.0.0.1:7890"), restores);
    EXPECT_EQ(gsettings_get(kSchema, "ignore-hosts"), "['example.org']");

    // Stopped: switching off stays off.
    guard.stop();
    gsettings_set(kSchema, "mode", "'none'");
    // Three intervals of the stopped guard; a loop still running would have put the mode back to
    // 'manual'.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(mode(), "'none'");
}

TEST_F(DesktopSessionGuard, StopDuringTheSleepEndsTheLoopAtOnce) {
    LogCapture log;
    auto& guard = system::proxy::PROXY_GUARD();
    // An hour between checks makes the sleep impossible to sit out. The 5 s limit below can be met
    // only if stop() wakes the loop.
    guard.start("127.0.0.1", 7890, std::chrono::hours(1));
    // A start on a running guard replaces it: the target moves from port 7890 to 7891 without a
    // stop() by the caller.
    guard.start("127.0.0.1", 7891, std::chrono::hours(1));
    EXPECT_EQ(guard.target(), std::make_pair(std::string("127.0.0.1"), std::uint16_t{7891}));
    const auto t0 = std::chrono::steady_clock::now();
    guard.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_FALSE(guard.target());
    // The prefix "[ProxyGuard] St" picks the Started and Stopped lines and passes over "Received
    // stop signal" and "Guard loop exited". A start logs Stopped first even when nothing was
    // running, so two starts and one stop give five lines.
    std::vector<std::string> lifecycle;
    for (const auto& m : log.messages())
        if (m.rfind("[ProxyGuard] St", 0) == 0) lifecycle.push_back(m);
    EXPECT_EQ(lifecycle, (std::vector<std::string>{
                             "[ProxyGuard] Stopped", "[ProxyGuard] Started: 127.0.0.1:7890, interval=3600s",
                             "[ProxyGuard] Stopped", "[ProxyGuard] Started: 127.0.0.1:7891, interval=3600s",
                             "[ProxyGuard] Stopped"}));
    // Stopped is logged three times, but two loops existed, so two signals and two exits are
    // expected. The first start had no loop to end.
    EXPECT_EQ(log.count("[ProxyGuard] Received stop signal"), 2);
    EXPECT_EQ(log.count("[ProxyGuard] Guard loop exited"), 2);
    // Nothing was written to the desktop by the guard.
    EXPECT_EQ(mode(), "'none'");
}

// --- the commands ---

using DesktopSessionCommands = DesktopSession;

TEST_F(DesktopSessionCommands, EnablePointsAtTheCoresMixedPortAndStartsOneGuard) {
    const auto mixed = free_port();
    start_core(mixed, free_port());
    LogCapture log;
    ASSERT_FALSE(cmd::enable_system_proxy().has_value());
    // Enabling twice must leave one guard. An empty result means success, so has_value() would
    // signal an error.
    ASSERT_FALSE(cmd::enable_system_proxy().has_value());
    EXPECT_EQ(mode(), "'manual'");
    EXPECT_EQ(http(), "'127.0.0.1' " + std::to_string(mixed));
    EXPECT_EQ(gsettings_get("org.gnome.system.proxy.socks", "port"), std::to_string(mixed));
    EXPECT_EQ(gsettings_get(kSchema, "ignore-hosts"), kDefaultIgnore);
    EXPECT_EQ(system::proxy::PROXY_GUARD().target(), std::make_pair(std::string("127.0.0.1"), mixed));
    const std::string started = "[ProxyGuard] Started: 127.0.0.1:" + std::to_string(mixed) + ", interval=10s";
    EXPECT_EQ(log.count(started), 2);
    EXPECT_EQ(log.count("[ProxyGuard] Stopped"), 2);
    // Looks for the first Stopped after the first Started and requires it before the second
    // Started: the old guard has ended before the new one begins, so two never run side by side.
    EXPECT_LT(log.index_of("[ProxyGuard] Stopped", log.index_of(started) + 1),
              log.index_of(started, log.index_of(started) + 1));
    EXPECT_TRUE(log.has("System proxy enabled: 127.0.0.1:" + std::to_string(mixed)));

    // get_proxy_status reads all three parts.
    nlohmann::ordered_json j = cmd::get_proxy_status();
    EXPECT_EQ(j["systemProxyEnabled"], true);
    EXPECT_EQ(j["mixedPort"], mixed);
    EXPECT_EQ(j["socksPort"], mixed);

    // A second capture, so that the line expected below comes from the disable and not from the
    // calls before it.
    LogCapture log2;
    ASSERT_FALSE(cmd::disable_system_proxy().has_value());
    EXPECT_EQ(mode(), "'none'");
    EXPECT_FALSE(system::proxy::PROXY_GUARD().target());
    EXPECT_TRUE(log2.has("System proxy disabled"));
}

TEST_F(DesktopSessionCommands, WithoutACoreOrPortFileThePortIs7890) {
    ASSERT_FALSE(cmd::enable_system_proxy().has_value());
    EXPECT_EQ(http(), "'127.0.0.1' 7890");
    nlohmann::ordered_json j = cmd::get_proxy_status();
    // The whole text is compared, so a renamed, added or reordered key fails too. ordered_json
    // keeps the keys in the order they were inserted.
    EXPECT_EQ(
        j.dump(),
        R"({"systemProxyEnabled":true,"tunEnabled":false,"mixedPort":7890,"httpPort":7890,"socksPort":7890,"allowLan":false})");
}

TEST_F(DesktopSessionCommands, DisableWithoutAGuardStillStopsAndClears) {
    ASSERT_TRUE(system::proxy::set_system_proxy(on("127.0.0.1:7890")).ok());
    LogCapture log;
    ASSERT_FALSE(cmd::disable_system_proxy().has_value());
    // Stopped is logged although no guard was started here: the command stops unconditionally and
    // does not ask first whether one is running.
    EXPECT_TRUE(log.has("[ProxyGuard] Stopped"));
    EXPECT_EQ(mode(), "'none'");
}

TEST_F(DesktopSessionCommands, ExitCleanUpClearsTheDesktopProxy) {
    ASSERT_FALSE(cmd::enable_system_proxy().has_value());
    lib::register_exit_steps();
    auto hooks = lib::registered_exit_hooks();
    // Changes this copy of the registered hooks. The test started no core, so the step that stops
    // one is left out and the others run.
    hooks.stop_core = nullptr;
    auto outcome = lib::run_exit_cleanup(hooks);
    EXPECT_TRUE(outcome.system_proxy_done);
    EXPECT_EQ(mode(), "'none'");
}

// With a guard that checks often, clearing the desktop while it still ran had it switched back on
// a moment later, pointing at the core that the exit then stopped.
TEST_F(DesktopSessionCommands, ExitStopsTheGuardBeforeClearingSoTheProxyStaysOff) {
    // Set before enabling, because the guard takes its interval when it starts.
    cmd::set_guard_interval_for_testing(50ms);
    ASSERT_FALSE(cmd::enable_system_proxy().has_value());
    ASSERT_TRUE(system::proxy::PROXY_GUARD().target().has_value());
    // The guard is awake: switched off behind its back, the desktop comes back.
    gsettings_set(kSchema, "mode", "'none'");
    // Proves that the guard is really restoring. Without this, a mode that stays 'none' after the
    // exit could simply mean that no guard was at work.
    ASSERT_TRUE(eventually([] { return mode() == "'manual'"; }));

    LogCapture log;
    lib::register_exit_steps();
    auto outcome = lib::run_exit_cleanup(lib::registered_exit_hooks());
    // The interval override is shared by the whole process, so it is taken back before the checks
    // below, one of which can end the test early.
    cmd::set_guard_interval_for_testing(std::nullopt);
    EXPECT_TRUE(outcome.background_stopped);
    EXPECT_TRUE(outcome.system_proxy_done);
    EXPECT_EQ(mode(), "'none'");
    std::this_thread::sleep_for(600ms);  // a dozen guard intervals
    EXPECT_EQ(mode(), "'none'");
    EXPECT_FALSE(system::proxy::PROXY_GUARD().target());
    const long stopped = log.index_of("[ProxyGuard] Stopped");
    // A missing line gives a negative index, which would pass the order check below, so its
    // presence is settled first.
    ASSERT_GE(stopped, 0);
    EXPECT_LT(stopped, log.index_of("Clearing system proxy"));
    EXPECT_FALSE(log.has("[ProxyGuard] Restoring system proxy to 127.0.0.1:7890"));
}

// --- the start-up repair of a proxy left behind by a killed run ---

using DesktopSessionRepair = DesktopSession;
using cmd::StaleProxyRepair;

// A run killed while connected left the desktop pointing at its mixed port. Only that address,
// with nothing listening there, is turned off; anything else is left as it is.
TEST_F(DesktopSessionRepair, ClearsOnlyItsOwnDeadAddress) {
    HoldServer listener;  // a port something listens on
    const std::uint16_t dead = free_port();
    struct Case {
        const char* name;
        std::uint16_t configured;  // mixed-port of runtime.yaml (0: no file, 7890 applies)
        std::string desktop;       // the address the desktop points at ("" : proxy off)
        StaleProxyRepair expected;
    };
    const std::string listened = "127.0.0.1:" + std::to_string(listener.port());
    const Case cases[] = {
        {"own port, nothing there", dead, "127.0.0.1:" + std::to_string(dead), StaleProxyRepair::Cleared},
        // (Other programs on this machine may hold 7890: this case asks a stand-in whether
        // something listens, and sees which port is asked about.)
        {"default port without a file", 0, "127.0.0.1:7890", StaleProxyRepair::Cleared},
        {"own port, something listens", listener.port(), listened, StaleProxyRepair::StillServed},
        {"another host", dead, "10.0.0.1:" + std::to_string(dead), StaleProxyRepair::NotOurs},
        {"another port", dead, "127.0.0.1:" + std::to_string(free_port()), StaleProxyRepair::NotOurs},
        {"proxy off", dead, "", StaleProxyRepair::NotOurs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The error code form is used because the file may not exist. Removing it keeps the port
        // of the previous case from leaking into this one.
        fs::remove(data_dir() / "runtime.yaml", ec);
        if (c.configured != 0)
            write_text(data_dir() / "runtime.yaml", "mixed-port: " + std::to_string(c.configured) + "\n");
        gsettings_reset();
        if (!c.desktop.empty()) {
            ASSERT_TRUE(system::proxy::set_system_proxy(on(c.desktop)).ok());
        }
        // Taken before the repair, so that the cases that must leave the desktop alone can be
        // compared on mode, host and port together.
        const std::string before = mode() + " " + http();

        LogCapture log;
        if (c.configured == 0) {
            std::optional<std::uint16_t> asked;
            EXPECT_EQ(cmd::repair_stale_system_proxy([&](std::uint16_t port) {
                          asked = port;
                          return false;
                      }),
                      c.expected);
            EXPECT_EQ(asked, std::optional<std::uint16_t>(7890));
        } else {
            EXPECT_EQ(cmd::repair_stale_system_proxy(), c.expected);
        }
        const bool cleared = c.expected == StaleProxyRepair::Cleared;
        // The condition groups as (cleared or desktop empty): 'none' is expected when the repair
        // turned the proxy off and also when it was off from the start.
        EXPECT_EQ(mode(), cleared || c.desktop.empty() ? "'none'" : "'manual'");
        if (!cleared) {
            EXPECT_EQ(mode() + " " + http(), before);
        }
        // Compares two truth values, so the line must appear in the cleared cases and must be
        // absent in the others.
        EXPECT_EQ(log.has("Desktop proxy still points at " + c.desktop +
                          " from a run that did not end cleanly, and nothing listens there: turning it off"),
                  cleared);
    }
}

// --- the network monitor's reaction to a dead core ---

class DesktopSessionMonitor : public DesktopSession {
protected:
    void SetUp() override {
        DesktopSession::SetUp();
        // A skip in the base SetUp returns from that function alone, so the derived one has to
        // look for itself before it goes on.
        if (IsSkipped()) return;
        // With an hour between checks the guard stays out of the way, and a proxy that comes back
        // must have been switched on by the monitor.
        cmd::set_guard_interval_for_testing(std::chrono::hours(1));
        // Both tests below need a real restart, and the count belongs to the process, not to the
        // test.
        if (core::manager::CORE_MANAGER().restart_count() >= 2)
            GTEST_SKIP() << "the process-wide core manager has used up its restarts in this process";
    }
    void TearDown() override {
        // Stopped before the base teardown, since a running monitor could still restart the core
        // or touch the desktop.
        monitor.stop();
        DesktopSession::TearDown();
    }
    // Starts watching, then reports a changed network.
    void change_network() {
        // Shared with the lister, which holds its own reference, so the value stays valid after
        // this function has returned while the monitor goes on asking.
        auto state = std::make_shared<std::atomic<int>>(0);
        monitor.set_lister([state] {
            std::vector<interfaces::Interface> l{
                {"eth0", {state->load() == 0 ? "192.168.1.23" : "10.0.0.23"}, {}}};
            return std::optional<std::vector<interfaces::Interface>>(l);
        });
        monitor.set_timings(system::network_monitor::Timings{10ms, 40ms, 10ms});
        monitor.start(app);
        state->store(1);
    }
    system::network_monitor::NetworkMonitor monitor;
};

TEST_F(DesktopSessionMonitor, DeadCoreIsRestartedAndAProxyThatWasOnIsPointedAtItAgain) {
    const auto mixed = free_port();
    start_core(mixed, free_port());
    ASSERT_FALSE(cmd::enable_system_proxy().has_value());
    // Compared as a difference, because earlier tests in the same process may already have used a
    // restart.
    const auto restarts = core::manager::CORE_MANAGER().restart_count();
    kill_core();
    gsettings_set(kSchema, "mode", "'none'");  // switched off meanwhile; the guard sleeps for an hour

    LogCapture log;
    change_network();
    ASSERT_TRUE(
        eventually([&] { return log.has("[NetworkMonitor] Core restarted after network change"); }, 20s));
    EXPECT_EQ(core::manager::CORE_MANAGER().restart_count(), restarts + 1);
    EXPECT_TRUE(core::manager::CORE_MANAGER().is_alive());
    // Polled, because the desktop may be written after the log line that ended the previous wait.
    ASSERT_TRUE(eventually([] { return mode() == "'manual'"; }));
    EXPECT_EQ(http(), "'127.0.0.1' " + std::to_string(mixed));
    EXPECT_TRUE(system::proxy::PROXY_GUARD().target().has_value());
    EXPECT_TRUE(app.taken().empty());
}

TEST_F(DesktopSessionMonitor, DeadCoreIsRestartedButADisconnectedProxyStaysOff) {
    start_core(free_port(), free_port());
    ASSERT_FALSE(cmd::enable_system_proxy().has_value());
    // The counterpart of the test above. In both, the desktop mode is 'none' when the core dies,
    // but here the proxy was switched off through the command, so the monitor cannot decide from
    // the desktop alone.
    ASSERT_FALSE(cmd::disable_system_proxy().has_value());  // the user disconnected
    kill_core();

    LogCapture log;
    change_network();
    ASSERT_TRUE(
        eventually([&] { return log.has("[NetworkMonitor] Core restarted after network change"); }, 20s));
    // Nothing is expected to happen, so there is nothing to poll for; the pause gives a mistaken
    // re-enable time to show.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(mode(), "'none'");
    EXPECT_FALSE(system::proxy::PROXY_GUARD().target().has_value());
    // The capture began after the enable above, so a match could come only from the monitor's
    // side.
    EXPECT_FALSE(log.has("Enabling system proxy..."));
}

}  // namespace
}  // namespace corvessa::system_test
