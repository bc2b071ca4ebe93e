// The core process manager against the stand-in core launched as a real child process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <spawn.h>
#include <fstream>
#include <future>

#include "core/executable.h"
#include "core/manager.h"
#include "core_test_support.h"

extern char** environ;

namespace corvessa::core::manager {
namespace {

using namespace core_test;

class CoreManagerTest : public CoreHomeTest {
protected:
    // A configuration file for the stand-in on fresh ports; `extra` goes in at the top level.
    fs::path write_config(const std::string& extra = "", std::string name = "runtime.yaml") {
        mixed = free_port();
        controller = free_port();
        fs::path p = data_dir() / name;
        write_text(p, subscription(mixed, controller, extra));
        return p;
    }
    std::unique_ptr<CoreManager> fresh(Timings t = fast()) {
        auto m = std::make_unique<CoreManager>(t);
        m->set_resolver([]() -> Result<fs::path> { return kStandin; });
        m->set_api_config("http://127.0.0.1:" + std::to_string(controller), std::nullopt);
        return m;
    }
    static Timings fast() {
        Timings t;
        t.ready_budget = 4000ms;
        t.restart_pause = 50ms;
        return t;
    }
    std::vector<std::string> cmdline(std::uint32_t pid) {
        std::string raw = read_text("/proc/" + std::to_string(pid) + "/cmdline");
        std::vector<std::string> out;
        std::string cur;
        for (char c : raw) {
            if (c == '\0') {
                out.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        return out;
    }

    std::uint16_t mixed = 0;
    std::uint16_t controller = 0;
};

TEST_F(CoreManagerTest, StartsWithDirAndFileStatusStopsAndRestarts) {
    const fs::path cfg = write_config();
    auto pm = fresh();
    CoreManager& m = *pm;
    EXPECT_EQ(m.get_status(), CoreStatus{});  // not running: no request, all empty
    ASSERT_TRUE(m.start(cfg).ok());

    const auto pid = m.child_pid().value();
    EXPECT_EQ(cmdline(pid), (std::vector<std::string>{kStandin.string(), "-d", cfg.parent_path().string(),
                                                      "-f", cfg.string()}));
    CoreStatus s = m.get_status();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.mode, RunningMode::Sidecar);
    EXPECT_EQ(s.version, "v1.19.2");
    EXPECT_EQ(s.uptime, 0u);
    EXPECT_FALSE(s.service_mode);
    EXPECT_EQ(nlohmann::ordered_json(s).dump(),
              R"({"running":true,"mode":"Sidecar","version":"v1.19.2","uptime":0,"service_mode":false})");
    EXPECT_TRUE(m.is_alive());

    ASSERT_TRUE(m.restart(cfg).ok());
    EXPECT_EQ(m.restart_count(), 1u);
    EXPECT_TRUE(wait_dead(pid, 1000ms));
    const auto pid2 = m.child_pid().value();
    EXPECT_NE(pid2, pid);
    EXPECT_TRUE(m.is_alive());

    ASSERT_TRUE(m.stop().ok());
    EXPECT_TRUE(wait_dead(pid2, 1000ms));
    EXPECT_EQ(
        m.get_status().debug(),
        "CoreStatus { running: false, mode: NotRunning, version: None, uptime: None, service_mode: false }");
    EXPECT_FALSE(m.is_alive());
    EXPECT_TRUE(m.stop().ok());  // nothing to stop
}

TEST_F(CoreManagerTest, MissingConfigurationLaunchesNothing) {
    auto pm = fresh();
    CoreManager& m = *pm;
    auto st = m.start(data_dir() / "absent.yaml");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 5003);
    EXPECT_FALSE(m.child_pid().has_value());
}

TEST_F(CoreManagerTest, ExitAtStartFailsFastWithTheExitCode) {
    const fs::path cfg = write_config("x-standin:\n  exit-code: 7\n");
    auto pm = fresh();
    CoreManager& m = *pm;
    const auto t0 = std::chrono::steady_clock::now();
    auto st = m.start(cfg);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 3001);
    EXPECT_EQ(st.error().number(), 7);
    EXPECT_EQ(st.error().text(), "stand-in core: scripted exit with code 7");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
    EXPECT_FALSE(m.get_status().running);
}

// The core says why it refuses a configuration (a rule whose target does not exist): that line,
// not only the exit code, is the start's failure.
TEST_F(CoreManagerTest, RefusedConfigurationFailsWithTheCoresOwnErrorLine) {
    fs::path cfg = write_config();
    std::string text = read_text(cfg);
    text.replace(text.find("MATCH,Proxy"), 11, "MATCH,Nowhere");
    write_text(cfg, text);
    auto pm = fresh();
    auto st = pm->start(cfg);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 3001);
    EXPECT_EQ(st.error().number(), 1);
    EXPECT_EQ(st.error().text(),
              "Parse config error: rules[2] [MATCH,Nowhere] error: proxy [Nowhere] not found");
    EXPECT_EQ(st.error().display(), "Process exited unexpectedly: " + st.error().text());
    EXPECT_FALSE(pm->child_pid().has_value());
}

// Where the executable search is the only guide (no fixed executable): a core found only in
// the data directory's or the development tree's bin folder is the one launched and relaunched;
// with none anywhere, nothing is launched.
TEST_F(CoreManagerTest, LaunchesTheExecutableTheSearchFinds) {
    ASSERT_FALSE(kStandin.empty()) << "the stand-in core was not built";
    struct ProgramAt {
        explicit ProgramAt(const fs::path& exe) { executable::set_exe_path_for_testing(exe); }
        ~ProgramAt() { executable::set_exe_path_for_testing(std::nullopt); }
    } program(root / "app" / "valdorin");  // a program directory without a core beside it
    fs::create_directories(root / "app");
    struct Place {
        const char* name;
        fs::path path;
        const char* dev_dir;
    };
    const std::string dev = (root / "dev").string();
    const Place places[] = {
        {"data directory", data_dir() / "bin" / "mihomo", nullptr},
        {"development tree", root / "dev" / "bin" / "mihomo", dev.c_str()},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        ScopedEnv dev_dir("CORVESSA_DEV_DIR", place.dev_dir);
        fs::create_directories(place.path.parent_path());
        fs::create_symlink(kStandin, place.path);
        const fs::path cfg = write_config();
        CoreManager m(fast());
        m.set_api_config("http://127.0.0.1:" + std::to_string(controller), std::nullopt);
        auto st = m.start(cfg);
        ASSERT_TRUE(st.ok()) << st.error().display();
        EXPECT_TRUE(m.is_alive());
        EXPECT_EQ(cmdline(m.child_pid().value()).at(0), place.path.string());
        ASSERT_TRUE(m.auto_restart(cfg, 3).ok());
        EXPECT_EQ(cmdline(m.child_pid().value()).at(0), place.path.string());
        EXPECT_TRUE(m.is_alive());
        ASSERT_TRUE(m.stop().ok());
        fs::remove(place.path);
    }
    const fs::path cfg = write_config();
    CoreManager m(fast());
    auto st = m.start(cfg);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 1001);
    EXPECT_FALSE(m.child_pid().has_value());
    EXPECT_EQ(m.get_status().mode, RunningMode::NotRunning);
}

TEST_F(CoreManagerTest, SlowControllerIsAwaitedWithinTheBudgetAndKilledPastIt) {
    ScopedEnv slow("MIHOMO_STANDIN_CONTROLLER_DELAY_MS", "1200");
    const fs::path cfg = write_config();
    {
        auto pm = fresh();
        CoreManager& m = *pm;
        ASSERT_TRUE(m.start(cfg).ok());
        EXPECT_TRUE(m.is_alive());
        ASSERT_TRUE(m.stop().ok());
    }
    Timings tight = fast();
    tight.ready_budget = 500ms;
    auto pm = fresh(tight);
    CoreManager& m = *pm;
    auto st = m.start(cfg);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 3002);
    EXPECT_FALSE(m.child_pid().has_value());
    EXPECT_EQ(m.get_status().mode, RunningMode::NotRunning);
}

TEST_F(CoreManagerTest, CrashIsSeenByLivenessAndAutoRestartStopsAtTheLimit) {
    ScopedEnv crash("MIHOMO_STANDIN_CRASH_AFTER_MS", "1500");
    const fs::path cfg = write_config();
    auto pm = fresh();
    CoreManager& m = *pm;
    ASSERT_TRUE(m.start(cfg).ok());
    const auto pid = m.child_pid().value();
    ASSERT_TRUE(wait_dead(pid, 5000ms));
    // After a crash the manager keeps its mode until it is stopped or restarted, but it no longer
    // says the core runs, and the controller is gone. The process table can show the core's main
    // thread as ended while its other threads are still going down, so allow the exit to finish.
    CoreStatus s = m.get_status();
    for (auto until = std::chrono::steady_clock::now() + 2s;
         s.running && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
        s = m.get_status();
    }
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.mode, RunningMode::Sidecar);
    EXPECT_FALSE(s.version.has_value());
    EXPECT_FALSE(m.is_alive());

    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(m.auto_restart(cfg, 3).ok()) << i;
        EXPECT_TRUE(m.is_alive());
    }
    EXPECT_EQ(m.restart_count(), 3u);
    auto st = m.auto_restart(cfg, 3);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 3001);
    EXPECT_FALSE(st.error().number().has_value());
}

// Two starts issued together: the second waits for the first, then replaces its core. No core
// is left running without an owner.
TEST_F(CoreManagerTest, OverlappingStartsLeaveOneCore) {
    const fs::path cfg = write_config();
    auto pm = fresh();
    CoreManager& m = *pm;
    auto launch = [&] { EXPECT_TRUE(m.start(cfg).ok()); };
    auto a = std::async(std::launch::async, launch);
    auto b = std::async(std::launch::async, launch);
    a.get();
    b.get();
    const auto survivor = m.child_pid().value();
    // Every stand-in started on this file, other than the survivor, is gone.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<std::uint32_t>(std::stoul(name));
        auto args = cmdline(pid);
        if (args.size() == 5 && args[4] == cfg.string() && pid != survivor) {
            EXPECT_FALSE(process_alive(pid)) << pid;
        }
    }
    EXPECT_TRUE(m.is_alive());
}

// The real budgets: a controller that opens after 2.5 s is found by the back-off checks well
// inside the 15 s wait.
TEST_F(CoreManagerTest, RealBudgetsAwaitASlowController) {
    ScopedEnv slow("MIHOMO_STANDIN_CONTROLLER_DELAY_MS", "2500");
    const fs::path cfg = write_config();
    auto pm = fresh(Timings{});
    CoreManager& m = *pm;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(m.start(cfg).ok());
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 6000ms);
}

// Run only as the helper process of ChildDiesWithTheClient: starts a core and ends abruptly.
TEST_F(CoreManagerTest, HelperStartThenDie) {
    const char* out = std::getenv("CORVESSA_PDEATH_HELPER_OUT");
    if (out == nullptr) GTEST_SKIP() << "helper of ChildDiesWithTheClient";
    const fs::path cfg = write_config();
    auto pm = fresh();
    CoreManager& m = *pm;
    ASSERT_TRUE(m.start(cfg).ok());
    std::ofstream(out) << m.child_pid().value() << "\n";
    std::_Exit(0);
}

TEST_F(CoreManagerTest, ChildDiesWithTheClient) {
    const fs::path out = root / "helper.pid";
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CoreManagerTest.HelperStartThenDie";
    std::string env_out = "CORVESSA_PDEATH_HELPER_OUT=" + out.string();
    ::setenv("CORVESSA_PDEATH_HELPER_OUT", out.c_str(), 1);
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t helper = -1;
    ASSERT_EQ(posix_spawn(&helper, self.c_str(), nullptr, nullptr, argv, environ), 0);
    ::unsetenv("CORVESSA_PDEATH_HELPER_OUT");
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    const std::string text = read_text(out);
    ASSERT_FALSE(text.empty()) << "the helper did not start a core";
    const auto core_pid = static_cast<std::uint32_t>(std::stoul(text));
    EXPECT_TRUE(wait_dead(core_pid, 3000ms)) << "the core outlived the client";
}

}  // namespace
}  // namespace corvessa::core::manager
