// The status poller against the stand-in core started by start_core: no repeated announcement,
// connection counts, a core killed from outside restarted until the restart limit, a stop the
// user asked for never taken for a crash, start/stop, and the configuration command's defaults.
#include <signal.h>

#include <gtest/gtest.h>

#include "events_test_support.h"
#include "platform/windows.h"

namespace corvessa::events::status {
namespace {

using namespace events_test;

class StatusPoller : public EventsCoreTest {
protected:
    StatusEventEmitter& em() { return STATUS_EMITTER(); }
    Events statuses() { return named(app.taken(), "core-status-change"); }
    Events connection_changes() { return named(app.taken(), "connection-change"); }
    void start_poller() {
        em().configure(40, std::nullopt, std::nullopt);
        em().start(app);
    }
    void stop_poller() {
        em().stop();
        ASSERT_TRUE(em().wait_tasks_ended(10000ms));
    }
    // Enough time for several cycles of 40 ms.
    static void a_few_cycles() { std::this_thread::sleep_for(300ms); }
};

// The core runs on a port of its own with a secret: the poller, given no address, reads that
// controller, so it neither repeats start_core's announcement nor takes the core for crashed.
TEST_F(StatusPoller, HealthyCoreIsAnnouncedOnceAndConnectionCountsAreReported) {
    start_core("secret: s3cr3t\n");
    ASSERT_EQ(statuses().size(), 1u);
    const auto restarts = CORE_MANAGER().restart_count();
    const auto pid = CORE_MANAGER().child_pid();
    start_poller();
    a_few_cycles();
    EXPECT_EQ(statuses().size(), 1u);
    EXPECT_TRUE(connection_changes().empty()) << "a count of 0 from the start announces nothing";
    EXPECT_EQ(CORE_MANAGER().restart_count(), restarts);
    EXPECT_EQ(CORE_MANAGER().child_pid(), pid);

    EchoServer echo;
    {
        Tunnel tunnel(mixed, echo.port());
        ASSERT_TRUE(tunnel.established());
        ASSERT_TRUE(tunnel.round_trip(2000));
        ASSERT_TRUE(wait_until([&] { return !connection_changes().empty(); }));
        a_few_cycles();
        const Events changes = connection_changes();
        ASSERT_EQ(changes.size(), 1u) << "the same count is announced once";
        const auto& p = changes[0].second;
        EXPECT_EQ(keys_of(p), (std::vector<std::string>{"active_count", "upload_total", "download_total"}));
        EXPECT_EQ(p["active_count"], 1);
        EXPECT_GE(p["upload_total"].get<std::uint64_t>(), 2000u);
        EXPECT_EQ(em().state().last_active_count, 1u);
    }
    ASSERT_TRUE(wait_until([&] { return connection_changes().size() == 2; }));
    EXPECT_EQ(connection_changes()[1].second["active_count"], 0);
    stop_poller();
    EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(StatusPoller, CrashIsRestartedUntilTheLimitThenTheCoreStaysDown) {
    start_core();
    // One more automatic restart is allowed in this process, then the limit is reached.
    em().set_restart_limit_for_testing(CORE_MANAGER().restart_count() + 1);
    start_poller();
    const auto restarts = CORE_MANAGER().restart_count();
    const auto first_pid = CORE_MANAGER().child_pid();
    ASSERT_TRUE(first_pid.has_value());

    ::kill(static_cast<pid_t>(*first_pid), SIGKILL);
    ASSERT_TRUE(wait_until([&] { return statuses().size() >= 3; }, 10000ms));
    Events s = statuses();
    EXPECT_EQ(s[1].second["coreRunning"], false);
    EXPECT_EQ(s[1].second["connected"], false);
    EXPECT_EQ(s[2].second["coreRunning"], true);
    EXPECT_EQ(keys_of(s[2].second), (std::vector<std::string>{"coreRunning", "connected", "currentNode",
                                                              "latency", "mode", "timestamp"}));
    EXPECT_EQ(CORE_MANAGER().restart_count(), restarts + 1);
    const auto second_pid = CORE_MANAGER().child_pid();
    ASSERT_TRUE(second_pid.has_value());
    EXPECT_NE(*second_pid, *first_pid);
    EXPECT_TRUE(CORE_MANAGER().is_alive());
    a_few_cycles();
    EXPECT_EQ(statuses().size(), 3u) << "the restarted core is not announced again";

    // The limit is reached: the next crash is announced, not restarted, and not retried.
    LogLines logs;
    ::kill(static_cast<pid_t>(*second_pid), SIGKILL);
    ASSERT_TRUE(wait_until([&] { return statuses().size() >= 4; }, 10000ms));
    a_few_cycles();
    s = statuses();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[3].second["coreRunning"], false);
    EXPECT_EQ(CORE_MANAGER().restart_count(), restarts + 1);
    EXPECT_FALSE(CORE_MANAGER().is_alive());
    // Nothing reports the dead core as running: a connect starts it again.
    EXPECT_FALSE(CORE_MANAGER().get_status().running);
    EXPECT_FALSE(em().state().last_core_running);
    stop_poller();
    int failures = 0;
    for (const auto& line : logs.all()) {
        const std::string m = line["fields"].value("message", "");
        if (m.rfind("[StatusEmitter] Core auto-restart failed: ", 0) == 0) {
            ++failures;
            EXPECT_EQ(line["level"], "ERROR");
        }
    }
    EXPECT_EQ(failures, 1);
}

// A stop asked for through the manager (stop_core, the exit clean-up, the stop half of a
// restart) is no crash, even when the poller sees the core gone before anyone announced it.
TEST_F(StatusPoller, StopAskedForIsNeverRestarted) {
    start_core();
    start_poller();
    const auto restarts = CORE_MANAGER().restart_count();
    a_few_cycles();
    ASSERT_TRUE(em().state().last_core_running);

    ASSERT_TRUE(CORE_MANAGER().stop().ok());  // nobody announces this one
    ASSERT_TRUE(wait_until([&] { return !em().state().last_core_running; }));
    a_few_cycles();
    EXPECT_EQ(statuses().size(), 1u);
    EXPECT_EQ(CORE_MANAGER().restart_count(), restarts);
    EXPECT_FALSE(CORE_MANAGER().is_alive());

    // Through the command: only its own announcement, and the core stays down. (The new start
    // may be announced twice: the poller can see the core answer before start_core announces it.)
    start_core();
    ASSERT_TRUE(wait_until([&] { return em().state().last_core_running; }));
    a_few_cycles();
    const auto before = statuses().size();
    auto stopped = commands::core::stop_core(app, state);
    ASSERT_TRUE(stopped.ok());
    a_few_cycles();
    const Events s = statuses();
    // Under load the poller's own announcement of the start can still land after `before` was
    // taken; what matters is one announcement of the stop, last, and nothing running after it.
    ASSERT_GT(s.size(), before);
    std::size_t stops = 0;
    for (std::size_t i = before; i < s.size(); ++i) {
        if (s[i].second["coreRunning"] == false)
            ++stops;
        else
            EXPECT_EQ(stops, 0u) << "a running core announced after the stop";
    }
    EXPECT_EQ(stops, 1u);
    EXPECT_EQ(s.back().second["coreRunning"], false);
    EXPECT_EQ(CORE_MANAGER().restart_count(), restarts);
    EXPECT_FALSE(CORE_MANAGER().is_alive());
    stop_poller();
}

// While the main window is hidden the poller asks the core nothing (a new connection goes
// unreported), yet a crash is still noticed and restarted at once; shown again, it reports at once.
TEST_F(StatusPoller, RestsWhileTheWindowIsHiddenButStillRestartsACrash) {
    start_core();
    start_poller();
    a_few_cycles();
    ASSERT_TRUE(em().state().last_core_running);
    platform::emit_window_visibility(app, false);
    // The visibility is process-wide: whatever happens below, later tests find the window shown.
    struct ShownAgain {
        platform::AppHandle& app;
        ~ShownAgain() { platform::emit_window_visibility(app, true); }
    } shown_again{app};
    a_few_cycles();  // the cycle under way ends; then the poller rests

    EchoServer echo;
    Tunnel tunnel(mixed, echo.port());
    ASSERT_TRUE(tunnel.established());
    ASSERT_TRUE(tunnel.round_trip(100));
    a_few_cycles();
    a_few_cycles();
    EXPECT_TRUE(connection_changes().empty()) << "a hidden window's poller asked the core";

    const auto restarts = CORE_MANAGER().restart_count();
    const auto pid = CORE_MANAGER().child_pid();
    ASSERT_TRUE(pid.has_value());
    const auto before = statuses().size();
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    ASSERT_TRUE(wait_until([&] { return CORE_MANAGER().restart_count() == restarts + 1; }, 10000ms));
    ASSERT_TRUE(wait_until([&] { return statuses().size() >= before + 2; }));
    EXPECT_EQ(statuses().back().second["coreRunning"], true);

    // Shown again: the next cycle runs at once, not after a rest.
    EchoServer echo2;
    Tunnel again(mixed, echo2.port());
    ASSERT_TRUE(again.established());
    ASSERT_TRUE(again.round_trip(100));
    platform::emit_window_visibility(app, true);
    EXPECT_TRUE(wait_until([&] { return !connection_changes().empty(); }, 1000ms));
    stop_poller();
}

// A core that comes up while the poller watches, started outside the lifecycle commands, is
// announced by the poller, once.
TEST_F(StatusPoller, CoreComingUpIsAnnouncedOnce) {
    start_poller();
    a_few_cycles();
    EXPECT_TRUE(statuses().empty()) << "no core, nothing recorded: nothing to announce";
    start_core();
    ASSERT_TRUE(wait_until([&] { return em().state().last_core_running; }));
    ASSERT_TRUE(CORE_MANAGER().stop().ok());
    ASSERT_TRUE(wait_until([&] { return !em().state().last_core_running; }));
    a_few_cycles();
    const auto before = statuses().size();
    ASSERT_TRUE(CORE_MANAGER().start(data_dir() / "runtime.yaml").ok());
    ASSERT_TRUE(wait_until([&] { return statuses().size() == before + 1; }));
    a_few_cycles();
    const Events s = statuses();
    ASSERT_EQ(s.size(), before + 1);
    EXPECT_EQ(
        s.back().second.dump().rfind(
            R"({"coreRunning":true,"connected":true,"currentNode":null,"latency":null,"mode":"rule","timestamp":)",
            0),
        0u)
        << s.back().second.dump();
    stop_poller();
}

TEST_F(StatusPoller, StartStopAndConfiguration) {
    EXPECT_FALSE(em().is_running());
    em().configure(5000, "http://127.0.0.1:" + std::to_string(free_port()), std::nullopt);
    em().start(app);
    em().start(app);
    EXPECT_TRUE(em().is_running());
    EXPECT_EQ(em().polling_tasks_for_testing(), 1);
    em().stop();
    em().stop();
    EXPECT_FALSE(em().is_running());
    // The task leaves at once, not after its five-second interval.
    EXPECT_TRUE(em().wait_tasks_ended(1000ms));

    em().configure(250, "http://127.0.0.1:1", "k");
    auto s = em().state();
    EXPECT_EQ(s.api_base_url, "http://127.0.0.1:1");
    EXPECT_EQ(s.api_secret, "k");
    EXPECT_EQ(s.interval_ms, 250u);
    EXPECT_TRUE(s.api_configured);
    // Nothing given: everything back to the defaults, the core's own controller included.
    em().configure(std::nullopt, std::nullopt, std::nullopt);
    s = em().state();
    EXPECT_EQ(s.api_base_url, "http://127.0.0.1:9090");
    EXPECT_EQ(s.api_secret, std::nullopt);
    EXPECT_EQ(s.interval_ms, 1000u);
    EXPECT_FALSE(s.api_configured);
}

}  // namespace
}  // namespace corvessa::events::status
