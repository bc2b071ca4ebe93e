// Window events, tray menu and icon, second launch, signals and the exit clean-up, against a
// recording fake of the application.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include "lib/exit_cleanup.h"
#include "lib/setup.h"
#include "lib/window_events.h"
#include "tray/tray.h"
#include "unit/lib/fake_app.h"

namespace corvessa {
namespace {

using testing::FakeApp;
using Log = std::vector<std::string>;
using platform::WindowEvent;

// Drives the window, tray, second-launch, signal and exit clean-up functions and compares the
// exact sequence of steps they cause. The event tests pass one FakeApp as both the application
// handle and the windows, then read its log. The clean-up tests fill ExitHooks with lambdas that
// write to a StepLog, and check the outcome flags beside the order. Window visibility, registered
// hooks, the application handle and the environment are shared by the whole process, so a test
// that registers hooks has to unregister them before its locals go away.
const std::string kHidden = R"(emit window-visibility {"visible":false})";
// Must match FakeApp::emit() to the character: the word emit, the event name, then the compact
// JSON dump without spaces.
const std::string kShown = R"(emit window-visibility {"visible":true})";

TEST(WindowEvents, CloseOfMainHidesToTrayAndTellsThePage) {
    FakeApp app;
    EXPECT_TRUE(lib::on_window_event(app, app, "main", WindowEvent::CloseRequested));
    EXPECT_EQ(app.log(), (Log{"hide main", kHidden}));
    // -1 is the initial value of the fake, so the close request ended in a hide and not in an
    // exit.
    EXPECT_EQ(app.exit_code, -1);
}

TEST(WindowEvents, FailedHideStillEmits) {
    FakeApp app;
    app.fail_window_ops = true;
    EXPECT_TRUE(lib::on_window_event(app, app, "main", WindowEvent::CloseRequested));
    // The log is the same as for a successful hide because the fake records the call before it
    // returns the error; the event has to follow either way.
    EXPECT_EQ(app.log(), (Log{"hide main", kHidden}));
}

TEST(WindowEvents, OtherWindowsCloseForReal) {
    FakeApp app;
    EXPECT_FALSE(lib::on_window_event(app, app, "browser", WindowEvent::CloseRequested));
    EXPECT_TRUE(app.log().empty());
}

// The in-app browser minimised leaves the main window on screen: nothing is told it is hidden.
TEST(WindowEvents, AnotherWindowMinimisedHidesNothing) {
    // This first fake only sets the process-wide visibility to true, since an earlier test that
    // closed the main window may have left it hidden. Its own log is not looked at.
    FakeApp shown;
    platform::emit_window_visibility(shown, true);
    FakeApp app;
    // If the handler asked about the main window here, it would be told it is minimized. The empty
    // log shows that for another label it does not even ask.
    app.minimized = true;
    EXPECT_FALSE(lib::on_window_event(app, app, "browser", WindowEvent::FocusLost));
    EXPECT_TRUE(app.log().empty());
    EXPECT_TRUE(platform::main_window_visible());
}

TEST(WindowEvents, FocusChanges) {
    struct Case {
        WindowEvent event;
        bool minimized;
        bool query_fails;
        Log expected;
    };
    // Losing focus alone is not enough to count as hidden: the handler asks is_minimized and emits
    // only on a true answer. In the last case the flag is true but the query returns an error, so
    // the state is unknown and nothing is emitted.
    const Case cases[] = {
        {WindowEvent::FocusGained, false, false, {kShown}},
        {WindowEvent::FocusLost, true, false, {"is_minimized main", kHidden}},
        {WindowEvent::FocusLost, false, false, {"is_minimized main"}},
        {WindowEvent::FocusLost, true, true, {"is_minimized main"}},
    };
    for (const auto& c : cases) {
        FakeApp app;
        app.minimized = c.minimized;
        app.fail_minimized_query = c.query_fails;
        EXPECT_FALSE(lib::on_window_event(app, app, "main", c.event));
        EXPECT_EQ(app.log(), c.expected);
    }
    // The visibility is process-wide: later tests in this process start with the window shown.
    FakeApp shown;
    platform::emit_window_visibility(shown, true);
}

TEST(Tray, MenuItems) {
    struct Case {
        std::string id;
        bool main_exists;
        Log expected;
    };
    // Ids are matched with their case, so "Quit" does nothing while "quit" exits with code 0. With
    // no main window, "show_window" must neither touch the window nor claim that it is visible.
    const Case cases[] = {
        {"show_window", true, {"show main", "focus main", kShown}},
        {"show_window", false, {}},
        {"quit", true, {"exit 0"}},
        {"Quit", true, {}},
        {"something", true, {}},
    };
    for (const auto& c : cases) {
        FakeApp app;
        app.main_exists = c.main_exists;
        tray::handle_menu_event(app, app, c.id);
        EXPECT_EQ(app.log(), c.expected) << c.id;
    }
}

TEST(Tray, OnlyLeftClicksAndDoubleClicksShowTheWindow) {
    using tray::IconEvent;
    // The press is ignored and the release acts, so one click, a press followed by a release,
    // shows the window once.
    for (auto ev : {IconEvent::LeftPress, IconEvent::OtherButton, IconEvent::PointerEnter,
                    IconEvent::PointerMove, IconEvent::PointerLeave}) {
        FakeApp app;
        tray::handle_icon_event(app, app, ev);
        EXPECT_TRUE(app.log().empty());
    }
    for (auto ev : {IconEvent::LeftRelease, IconEvent::LeftDoubleClick}) {
        FakeApp app;
        tray::handle_icon_event(app, app, ev);
        EXPECT_EQ(app.log(), (Log{"show main", "focus main", kShown}));
    }
}

TEST(SecondInstance, ShowsAndFocusesWithoutAnEvent) {
    FakeApp app;
    lib::on_second_instance(app);
    // Unlike the tray path, the list ends after the focus, with no visibility line.
    EXPECT_EQ(app.log(), (Log{"show main", "focus main"}));
    FakeApp none;
    none.main_exists = false;
    lib::on_second_instance(none);
    EXPECT_TRUE(none.log().empty());
}

TEST(Signals, TerminationTakesTheQuitRoad) {
    // The handler is called directly and no signal is raised. Both signals give exit code 0, the
    // same as the quit menu item, and not a code derived from the signal number.
    for (int sig : {SIGTERM, SIGINT}) {
        FakeApp app;
        lib::on_terminate_signal(app, sig);
        EXPECT_EQ(app.log(), (Log{"exit 0"}));
    }
}

// --- exit clean-up ---

struct StepLog {
    // A bounded step can still be running when run_exit_cleanup() returns, so hooks may run on
    // another thread than the test, and both sides take this lock.
    std::mutex mu;
    std::vector<std::string> steps;
    void add(std::string s) {
        std::lock_guard lock(mu);
        steps.push_back(std::move(s));
    }
    Log get() {
        std::lock_guard lock(mu);
        return steps;
    }
};

TEST(ExitCleanup, ClearsProxyThenStopsCore) {
    StepLog log;
    // The initialiser is positional: clear the proxy, ask for service mode, stop the core,
    // background stops, drop the handle. Reordering the members of ExitHooks would silently swap
    // hooks of the same signature.
    lib::ExitHooks hooks{[&] { log.add("clear_proxy"); },
                         [&] {
                             log.add("status");
                             return false;
                         },
                         [&] { log.add("stop_core"); },
                         {},
                         nullptr};
    auto out = lib::run_exit_cleanup(hooks);
    EXPECT_EQ(log.get(), (Log{"clear_proxy", "status", "stop_core"}));
    EXPECT_TRUE(out.system_proxy_done);
    EXPECT_TRUE(out.core_stop_called);
    EXPECT_TRUE(out.core_done);
}

// Whatever could undo the clean-up stops first, in its order, each stop finished before the next
// step; the handle goes last, after the core.
TEST(ExitCleanup, StopsTheLoopsFirstThenClearsThenStopsTheCoreThenDropsTheHandle) {
    StepLog log;
    lib::ExitHooks hooks;
    hooks.clear_system_proxy = [&] { log.add("clear_proxy"); };
    hooks.core_in_service_mode = [] { return false; };
    hooks.stop_core = [&] { log.add("stop_core"); };
    for (const char* loop : {"guard", "monitor", "pollers", "refresh"}) {
        // loop is captured by value because the stops run after this for statement has ended; log
        // is captured by reference and outlives the call.
        hooks.stop_background.push_back({loop, [&log, loop] {
                                             // The delay gives the order check its force: if the
                                             // clean-up did not wait for each stop, a later step
                                             // could be logged before this one.
                                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                             log.add(std::string("stop ") + loop);
                                         }});
    }
    hooks.drop_app_handle = [&] { log.add("drop_handle"); };
    auto out = lib::run_exit_cleanup(hooks);
    EXPECT_EQ(log.get(), (Log{"stop guard", "stop monitor", "stop pollers", "stop refresh", "clear_proxy",
                              "stop_core", "drop_handle"}));
    EXPECT_TRUE(out.background_stopped);
}

// A stop that hangs is left behind after its bound; the clean-up and the drop still happen.
TEST(ExitCleanup, AStuckLoopStopIsBoundedAndTheRestStillRuns) {
    StepLog log;
    // Shared ownership, captured by value below, because the stuck stop is still polling when
    // run_exit_cleanup() returns and may outlive this test's locals.
    auto release = std::make_shared<std::atomic<bool>>(false);
    lib::ExitHooks hooks;
    hooks.stop_background.push_back({"stuck", [release] {
                                         while (!release->load())
                                             std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                     }});
    hooks.stop_background.push_back({"next", [&] { log.add("stop next"); }});
    hooks.clear_system_proxy = [&] { log.add("clear_proxy"); };
    hooks.drop_app_handle = [&] { log.add("drop_handle"); };
    lib::ExitBounds bounds;
    // Only this bound is shortened; the others keep their defaults.
    bounds.each_background_stop = std::chrono::milliseconds(100);
    const auto start = std::chrono::steady_clock::now();
    auto out = lib::run_exit_cleanup(hooks, bounds);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Set after the time is taken, so that the abandoned stop sees it on its next 5 ms poll and
    // can end.
    release->store(true);
    // One stop over its bound is enough to make the flag false, although "next" did finish.
    EXPECT_FALSE(out.background_stopped);
    EXPECT_EQ(log.get(), (Log{"stop next", "clear_proxy", "drop_handle"}));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

// The registered hooks end by dropping the process-wide handle; a stop registered again under its
// name keeps its place.
TEST(ExitCleanup, RegisteredStopsKeepTheirOrderAndTheHandleIsDroppedLast) {
    StepLog log;
    FakeApp app;
    // The handle points at a local, so it must be dropped before app goes out of scope; the
    // clean-up below does that and the test checks it.
    platform::set_app_handle(&app);
    lib::register_exit_stop("a", [&] { log.add("a1"); });
    lib::register_exit_stop("b", [&] { log.add("b"); });
    // Replaces the function but not the position: registering a, b, a runs as a2, b, and a1 is
    // never called.
    lib::register_exit_stop("a", [&] { log.add("a2"); });
    lib::register_core_exit(
        [] { return false; },
        [&] {
            // Looks up the handle while the core is being stopped, which proves that the drop
            // comes later.
            log.add(platform::app_handle() == &app ? "stop_core with the handle" : "stop_core without it");
        });
    lib::run_exit_cleanup(lib::registered_exit_hooks());
    EXPECT_EQ(log.get(), (Log{"a2", "b", "stop_core with the handle"}));
    EXPECT_EQ(platform::app_handle(), nullptr);
    // A null function removes the entry. Without this, later tests in the process would run
    // lambdas that refer to the destroyed log.
    lib::register_exit_stop("a", nullptr);
    lib::register_exit_stop("b", nullptr);
    lib::register_core_exit(nullptr, nullptr);
    EXPECT_TRUE(lib::registered_exit_hooks().stop_background.empty());
}

TEST(ExitCleanup, ServiceModeLeavesTheCoreRunning) {
    StepLog log;
    lib::ExitHooks hooks{[&] { log.add("clear_proxy"); },
                         [&] {
                             log.add("status");
                             return true;
                         },
                         [&] { log.add("stop_core"); },
                         {},
                         nullptr};
    auto out = lib::run_exit_cleanup(hooks);
    // The mode is asked after the proxy has been cleared, so service mode spares the core but not
    // the proxy step.
    EXPECT_EQ(log.get(), (Log{"clear_proxy", "status"}));
    EXPECT_FALSE(out.core_stop_called);
}

TEST(ExitCleanup, NothingRegisteredIsANoOp) {
    auto out = lib::run_exit_cleanup(lib::ExitHooks{});
    // A step without a hook counts as done and not as failed, while core_stop_called stays false
    // because nothing was called.
    EXPECT_TRUE(out.system_proxy_done);
    EXPECT_TRUE(out.core_done);
    EXPECT_FALSE(out.core_stop_called);
}

TEST(ExitCleanup, AFailingProxyStepDoesNotSkipTheCore) {
    StepLog log;
    // The exception has to be caught inside the clean-up. The service mode hook is null here,
    // which is taken as "not in service mode", so the core is still stopped.
    lib::ExitHooks hooks{[&] { throw std::runtime_error("gsettings failed"); },
                         nullptr,
                         [&] { log.add("stop_core"); },
                         {},
                         nullptr};
    auto out = lib::run_exit_cleanup(hooks);
    EXPECT_EQ(log.get(), (Log{"stop_core"}));
    EXPECT_TRUE(out.core_stop_called);
}

TEST(ExitCleanup, AStuckStepIsBoundedAndTheNextStillRuns) {
    StepLog log;
    auto release = std::make_shared<std::atomic<bool>>(false);
    lib::ExitHooks hooks{[release] {
                             while (!release->load())
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                         },
                         [&] { return false; },
                         [&] { log.add("stop_core"); },
                         {},
                         nullptr};
    auto start = std::chrono::steady_clock::now();
    // The stuck proxy step gets the 100 ms bound. Had it been given the 2000 ms one, the elapsed
    // time check below would fail.
    auto out =
        lib::run_exit_cleanup(hooks, {std::chrono::milliseconds(100), std::chrono::milliseconds(2000)});
    auto waited = std::chrono::steady_clock::now() - start;
    release->store(true);
    EXPECT_FALSE(out.system_proxy_done);
    EXPECT_TRUE(out.core_done);
    EXPECT_EQ(log.get(), (Log{"stop_core"}));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST(ExitCleanup, RegisteredHooksAreTheOnesThatRun) {
    StepLog log;
    lib::register_clear_system_proxy([&] { log.add("clear_proxy"); });
    lib::register_core_exit([] { return false; }, [&] { log.add("stop_core"); });
    lib::run_exit_cleanup(lib::registered_exit_hooks());
    EXPECT_EQ(log.get(), (Log{"clear_proxy", "stop_core"}));
    // Both registrations hold references to the local log, so they are cleared before it is
    // destroyed.
    lib::register_clear_system_proxy(nullptr);
    lib::register_core_exit(nullptr, nullptr);
}

TEST(Setup, LogDirFollowsXdgDataHome) {
    FakeApp app;
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied before setenv(), which may invalidate the pointer that getenv() returned.
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", "/tmp/corvessa-xdg-data", 1);
    // The path is the variable's value, then the identifier() of the fake, then "logs".
    EXPECT_EQ(lib::log_dir(app), std::filesystem::path("/tmp/corvessa-xdg-data/com.core.valdorin/logs"));
    // old is only tested for null here: saved is empty both for an unset and for an empty
    // variable, and only the pointer tells the two apart.
    if (old) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
}  // namespace corvessa
