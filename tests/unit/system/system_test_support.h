// Shared pieces of the system-integration tests: a temporary application home with the stand-in
// core behind the process-wide core manager, a capture of the log lines the code writes, a
// scripted HTTP server on 127.0.0.1, and the guard that keeps desktop tests inside their own
// D-Bus session.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/core.h"
#include "commands/system/proxy.h"
#include "core/manager.h"
#include "platform/app_handle.h"
#include "system/interfaces.h"
#include "system/proxy.h"
#include "system/proxy_exec.h"
#include "system/proxy_guard.h"
#include "unit/core/core_test_support.h"
#include "utils/logger.h"

namespace corvessa::system_test {

namespace fs = std::filesystem;
namespace interfaces = corvessa::system::interfaces;
using namespace std::chrono_literals;
using core_test::free_port;
using core_test::kStandin;
using core_test::RecordingApp;
using core_test::ScopedEnv;
using core_test::write_text;

// The desktop tests touch the GNOME settings store: they run only inside the private session
// that the system_proxy_desktop CTest entry sets up (cmake/SystemTests.cmake).
inline bool in_private_desktop_session() {
    // The marker must be exactly "1" and the bus address must not be empty. The null checks come
    // before the string work, because building a std::string from a null pointer is undefined.
    const char* marker = std::getenv("CORVESSA_DESKTOP_SESSION_TESTS");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return marker != nullptr && std::string(marker) == "1" && bus != nullptr && *bus != '\0';
}
// This has to be a macro, because GTEST_SKIP returns from the function it is expanded in: in SetUp
// or a test body it ends that function, in a helper it would leave just the helper. The do/while
// wrapper makes it one statement, so it also works after an unbraced if.
#define REQUIRE_PRIVATE_DESKTOP_SESSION()                                                               \
    do {                                                                                                \
        if (!::corvessa::system_test::in_private_desktop_session())                                     \
            GTEST_SKIP() << "desktop settings test: runs in the system_proxy_desktop CTest entry only"; \
    } while (0)

// Log lines written while it lives (a log file in a temporary directory, read back).
class LogCapture {
public:
    LogCapture() {
        std::string tmpl = (fs::temp_directory_path() / "corvessa-log-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        // The logger is process-wide, so it is reset before init_logger points it at this
        // directory. Two captures alive at once would disturb each other; keep to one at a time.
        utils::logger::detail::reset_for_testing();
        utils::logger::LoggerConfig cfg;
        cfg.level = utils::logger::Level::Debug;
        cfg.log_dir = dir_;
        cfg.console = false;
        cfg.encrypt = true;
        EXPECT_TRUE(utils::logger::init_logger(cfg).ok());
    }
    ~LogCapture() {
        utils::logger::detail::reset_for_testing();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        // The files are read afresh on each call, so lines logged since the last call show up.
        // Directory order is unspecified, which means that positions in the result follow the
        // order of logging just within one file.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            auto lines = utils::logger::read_log_file(entry.path());
            if (!lines.ok()) continue;
            for (const auto& line : *lines) {
                if (line.empty()) continue;
                // With exceptions turned off, a line that is not valid JSON parses to a discarded
                // value. That is not an object, so the check below drops it together with records
                // that carry no message.
                auto j = nlohmann::json::parse(line, nullptr, false);
                if (j.is_object() && j.contains("fields") && j["fields"].contains("message"))
                    out.push_back(j["fields"]["message"].get<std::string>());
            }
        }
        return out;
    }
    // Compares whole messages: "TUN mode enabled" does not match "TUN mode enabled successfully".
    // To look for a fragment, search messages() instead.
    bool has(std::string_view text) const {
        for (const auto& m : messages())
            if (m == text) return true;
        return false;
    }
    // Index of the first message equal to `text` at or after `from`; -1 when absent.
    long index_of(std::string_view text, long from = 0) const {
        auto all = messages();
        for (long i = from; i < static_cast<long>(all.size()); ++i)
            if (all[static_cast<std::size_t>(i)] == text) return i;
        return -1;
    }
    long count(std::string_view text) const {
        long n = 0;
        for (const auto& m : messages()) n += m == text ? 1 : 0;
        return n;
    }

private:
    fs::path dir_;
};

// Polls `cond` every 20 ms for up to `within`.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds within = 10s) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline catches a condition that came true during the final sleep,
    // and makes sure `cond` runs at least once even when `within` is zero.
    return cond();
}

// An HTTP server on 127.0.0.1 answering with scripted statuses in turn (the last one repeats);
// counts the requests it got.
class ScriptedServer {
public:
    // The socket is listening before the thread starts, so url() works as soon as the constructor
    // returns and an early client waits in the backlog. `statuses` must not be empty, since
    // serve() reads front(): {503, 204} answers 503 once and 204 from then on.
    explicit ScriptedServer(std::vector<int> statuses) : statuses_(statuses.begin(), statuses.end()) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Zero-initialised, so the port is 0 and the kernel picks a free one at bind; getsockname
        // reads it back, in network byte order.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown wakes the accept the thread is blocked in, so that serve() returns and the join
    // can finish. The join has to come before the members the thread uses are destroyed.
    ~ScriptedServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path = "/generate_204") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int requests() const { return requests_.load(); }

private:
    void serve() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string data;
            char buf[2048];
            // Reads up to the blank line that ends the headers and does not wait for a body. A
            // client that closes early merely ends this loop: its connection still uses up a
            // status and is counted.
            while (data.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                data.append(buf, static_cast<std::size_t>(n));
            }
            int status;
            {
                std::lock_guard l(mu_);
                status = statuses_.front();
                if (statuses_.size() > 1) statuses_.pop_front();
            }
            // Counted before the response goes out, so a client that has its answer already finds
            // its request in requests().
            ++requests_;
            const char* reason = status == 204   ? "No Content"
                                 : status == 200 ? "OK"
                                 : status == 302 ? "Found"
                                                 : "Service Unavailable";
            // The headers announce what happens next: no body, and the socket closed after one
            // response. MSG_NOSIGNAL turns a client that has already gone into an ignored send
            // error instead of a SIGPIPE that would end the test process.
            std::string resp = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                               "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
            (void)!::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    std::mutex mu_;
    std::deque<int> statuses_;
    std::atomic<int> requests_{0};
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Accepts connections on 127.0.0.1 and holds them open until it is destroyed.
class HoldServer {
public:
    HoldServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                std::lock_guard l(mu_);
                held_.push_back(c);
            }
        });
    }
    // Once the thread is joined nothing can add to held_ any more, so the sockets are closed
    // without taking the lock.
    ~HoldServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (int c : held_) ::close(c);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mu_;
    std::vector<int> held_;
    std::thread thread_;
};

// A SOCKS5 CONNECT to 127.0.0.1:`port` through the proxy at 127.0.0.1:`proxy`; the open socket,
// or -1.
inline int socks5_connect(std::uint16_t proxy, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(proxy);
    // A proxy that accepts the connection but stays silent makes recv fail after five seconds, so
    // the result is -1 and not a hanging test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // TCP may deliver a reply in pieces, so this loops until all `n` bytes are in. A closed
    // connection, an error or the timeout gives false.
    auto recv_all = [fd](unsigned char* buf, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(fd, buf + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    };
    // The greeting: version 5, one method offered, method 0 (no authentication). The second byte
    // of the reply names the method the proxy picked, so anything but 0 there ends the attempt.
    const unsigned char hello[] = {5, 1, 0};
    unsigned char reply[10];
    if (::send(fd, hello, sizeof hello, MSG_NOSIGNAL) != 3 || !recv_all(reply, 2) || reply[1] != 0) {
        ::close(fd);
        return -1;
    }
    // Version 5, command 1 (CONNECT), a reserved 0, address type 1 (IPv4), the address, then the
    // port with its high byte first: 8080 is 0x1f90 and goes out as 31, 144.
    const unsigned char req[] = {5,
                                 1,
                                 0,
                                 1,
                                 127,
                                 0,
                                 0,
                                 1,
                                 static_cast<unsigned char>(port >> 8),
                                 static_cast<unsigned char>(port & 0xff)};
    // A reply with an IPv4 address takes ten bytes: four of header, four of address and two of
    // port. Byte 1 is the result, 0 for success.
    if (::send(fd, req, sizeof req, MSG_NOSIGNAL) != 10 || !recv_all(reply, 10) || reply[1] != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns this socket and has to close it; the receive timeout stays set on it.
    return fd;
}

// A temporary application home (through the application handle only: the process environment,
// which the desktop tools share with the private session, is left alone) and the stand-in core
// behind CORE_MANAGER.
class SystemHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvessa-system-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        for (const char* v :
             {"MIHOMO_STANDIN_EXIT_CODE", "MIHOMO_STANDIN_CONTROLLER_DELAY_MS",
              "MIHOMO_STANDIN_REPLY_DELAY_MS", "MIHOMO_STANDIN_CRASH_AFTER_MS", "CORVESSA_DEV_DIR"})
            env_.emplace_back(std::make_unique<ScopedEnv>(v, nullptr));
        app.data_home = root / "data";
        app.config_home = root / "config";
        // The handle is the address of a fixture member, which is why TearDown sets it back to
        // null before `app` is destroyed.
        platform::set_app_handle(&app);
        core::manager::Timings t;
        t.ready_budget = 5000ms;
        t.restart_pause = 50ms;
        // This manager outlives the test, so timings, resolver, restart count and address are set
        // afresh here, whatever the previous test left in it.
        auto& m = core::manager::CORE_MANAGER();
        m.set_timings(t);
        m.set_resolver([]() -> Result<fs::path> { return kStandin; });
        m.reset_restart_count_for_testing();
        // Nothing listens here until a test starts a core.
        m.set_api_config("http://127.0.0.1:" + std::to_string(free_port()), std::nullopt);
        // The core executable as the search finds it: beside a pretend program.
        write_text(root / "exe" / "valdorin", "");
        fs::create_symlink(kStandin.empty() ? fs::path("/nonexistent") : kStandin, root / "exe" / "mihomo");
        commands::core::set_exe_path_for_testing(root / "exe" / "valdorin");
    }
    void TearDown() override {
        // The guard stops first and then the core, while the application handle and the temporary
        // home both still exist. The overrides cleared after that are process-wide and would
        // otherwise carry over into the next test.
        system::proxy::PROXY_GUARD().stop();
        (void)core::manager::CORE_MANAGER().stop();
        commands::core::set_exe_path_for_testing(std::nullopt);
        commands::system::proxy::set_ready_probe_for_testing(std::nullopt);
        commands::system::proxy::set_guard_interval_for_testing(std::nullopt);
        platform::set_app_handle(nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path data_dir() const { return root / "data" / "com.core.valdorin"; }

    // Starts the stand-in core on runtime.yaml with these ports.
    void start_core(std::uint16_t mixed, std::uint16_t controller, const std::string& extra = "") {
        ASSERT_FALSE(kStandin.empty()) << "the stand-in core was not built";
        const fs::path cfg = data_dir() / "runtime.yaml";
        // `extra` is appended as it is, so it has to consist of complete top-level YAML lines.
        write_text(cfg, "mixed-port: " + std::to_string(mixed) + "\nexternal-controller: 127.0.0.1:" +
                            std::to_string(controller) + "\nmode: rule\n" + extra);
        auto& m = core::manager::CORE_MANAGER();
        // Replaces the unused port from SetUp before the core starts. A test that wants another
        // address has to set it after start_core, or it is overwritten here.
        m.set_api_config("http://127.0.0.1:" + std::to_string(controller), std::nullopt);
        m.set_config_path(cfg);
        auto st = m.start(cfg);
        // A failed ASSERT in a helper leaves just the helper; the calling test goes on unless it
        // checks for the failure.
        ASSERT_TRUE(st.ok()) << st.error().display();
    }
    // Kills the core process behind the manager's back (the manager still thinks it runs).
    void kill_core() {
        auto pid = core::manager::CORE_MANAGER().child_pid();
        ASSERT_TRUE(pid.has_value());
        ::kill(static_cast<pid_t>(*pid), SIGKILL);
        ASSERT_TRUE(core_test::wait_dead(*pid, 5s));
    }

    fs::path root;
    RecordingApp app;

private:
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The GNOME settings as gsettings prints them, read independently of the code under test.
inline std::string gsettings_get(const std::string& schema, const std::string& key) {
    // gsettings prints strings in GVariant form, so mode none comes back as 'none' with the single
    // quotes, and they are kept. Expected values have to include them.
    auto run = system::proxy::exec::run_tool({"gsettings", "get", schema, key});
    std::string out = run.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
inline void gsettings_set(const std::string& schema, const std::string& key, const std::string& value) {
    auto run = system::proxy::exec::run_tool({"gsettings", "set", schema, key, value});
    ASSERT_TRUE(run.succeeded()) << run.describe("gsettings");
}
// Back to the schema defaults (mode none, no hosts).
inline void gsettings_reset() {
    for (const char* schema : {"org.gnome.system.proxy", "org.gnome.system.proxy.http",
                               "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
        auto run = system::proxy::exec::run_tool({"gsettings", "reset-recursively", schema});
        ASSERT_TRUE(run.succeeded()) << run.describe("gsettings");
    }
}

}  // namespace corvessa::system_test
