// Shared pieces of the proxy-core tests: a temporary home with the application handle pointing
// into it (recording the events the code emits), the stand-in core as the companion executable,
// free loopback ports, and a canned HTTP server that records what it was sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/manager.h"
#include "platform/app_handle.h"

namespace corvessa::core_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef CORVESSA_STANDIN_CORE
// Builds the surroundings in which core code can run for real without touching the user's home.
// CoreHomeTest ties the parts together: SetUp points the environment, the application handle and
// the process-wide manager at a new directory, and TearDown stops the core before taking these
// away. CannedServer stands apart: its constructor starts a thread that handles one connection at
// a time, and a test reads the results through requests(). Events and requests can arrive on other
// threads, so both are recorded under a mutex and handed out as copies.
inline const fs::path kStandin = CORVESSA_STANDIN_CORE;
#else
inline const fs::path kStandin;
#endif

// Binding to port 0 lets the kernel pick a port, and getsockname reads back which one. The socket
// is closed before returning, so the port is not reserved and should be used soon.
inline std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A missing file gives an empty string, not an error. Binary mode and reading to the end keep NUL
// bytes, which the /proc command lines contain between arguments.
inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Missing parent directories are created, so tests can name deep paths directly. Truncation
// matters when a file is rewritten with a shorter text, and the stream is closed on return, so the
// text can be read back at once.
inline void write_text(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool process_alive(std::uint32_t pid) {
    // A zombie still answers kill(0); read its state instead.
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A process that no longer exists has no stat file, so the read fails and it counts as dead.
    if (!std::getline(st, line)) return false;
    // The process name stands in parentheses and may itself contain spaces or a closing one, so
    // the last one is searched for. In "12 (a) b) S 1" that is the one after b, and the state
    // letter S stands two places further on.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

inline bool wait_dead(std::uint32_t pid, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (!process_alive(pid)) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One more look after the deadline catches a process that ended during the last sleep, and
    // makes a zero wait a single check.
    return !process_alive(pid);
}

class RecordingApp : public platform::AppHandle {
public:
    std::string identifier() const override { return "com.core.valdorin"; }
    std::optional<fs::path> user_data_dir() const override { return data_home; }
    std::optional<fs::path> user_config_dir() const override { return config_home; }
    std::optional<fs::path> user_cache_dir() const override { return std::nullopt; }
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard l(mu);
        events.emplace_back(std::string(event), payload);
    }
    // The target is dropped, so a recorded event does not tell whom it was meant for. The lock is
    // left to emit, because std::mutex cannot be taken twice by one thread.
    void emit_to(std::string_view, std::string_view event, const nlohmann::ordered_json& payload) override {
        emit(event, payload);
    }
    // The events stay in place, so a later call returns the earlier ones again along with the new.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> taken() {
        std::lock_guard l(mu);
        return events;
    }

    std::optional<fs::path> data_home;
    std::optional<fs::path> config_home;
    std::mutex mu;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

// Sets a variable, or removes it when the value is null, for the lifetime of the object. The
// destructor puts back the former value, or removes the variable if there was none.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, because the pointer from getenv may not
        // survive a later setenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary home: XDG directories, the application handle, and short lifecycle budgets on the
// process-wide core manager with the stand-in core as its companion executable.
class CoreHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvessa-core-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself, so root can only be taken from
        // tmpl afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        env_.emplace_back(std::make_unique<ScopedEnv>("HOME", root.c_str()));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root / "data").c_str()));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root / "config").c_str()));
        env_.emplace_back(std::make_unique<ScopedEnv>("CORVESSA_DEV_DIR", nullptr));
        for (const char* v : {"MIHOMO_STANDIN_EXIT_CODE", "MIHOMO_STANDIN_CONTROLLER_DELAY_MS",
                              "MIHOMO_STANDIN_REPLY_DELAY_MS", "MIHOMO_STANDIN_CRASH_AFTER_MS"})
            env_.emplace_back(std::make_unique<ScopedEnv>(v, nullptr));
        app.data_home = root / "data";
        app.config_home = root / "config";
        platform::set_app_handle(&app);
        core::manager::Timings t;
        t.ready_budget = 5000ms;
        t.restart_pause = 50ms;
        // The manager outlives each test, so its timings, resolver and restart count are set
        // afresh here and nothing carries over.
        core::manager::CORE_MANAGER().set_timings(t);
        core::manager::CORE_MANAGER().set_resolver([]() -> Result<fs::path> { return kStandin; });
        core::manager::CORE_MANAGER().reset_restart_count_for_testing();
    }
    void TearDown() override {
        (void)core::manager::CORE_MANAGER().stop();
        // The handle points at a member of this fixture, so it must be cleared before the fixture
        // is destroyed. The core is stopped first, while its files still exist. The environment is
        // restored later, when env_ is destroyed.
        platform::set_app_handle(nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The last part must match RecordingApp::identifier(), or tests would write files where the
    // code does not look.
    fs::path data_dir() const { return root / "data" / "com.core.valdorin"; }

    // A subscription with two nodes in a url-test group and a selector, on free ports.
    std::string subscription(std::uint16_t mixed, std::uint16_t controller,
                             const std::string& extra = "") const {
        // The extra text is placed between top-level keys, so unless empty it must start at the
        // left margin and end with a line break, as in "x-standin:\n  exit-code: 7\n".
        return "mixed-port: " + std::to_string(mixed) +
               "\nexternal-controller: 127.0.0.1:" + std::to_string(controller) + "\n" + extra +
               "proxies:\n"
               "  - {name: hk, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: x, "
               "x-delay: 40}\n"
               "  - {name: jp, type: ss, server: 127.0.0.1, port: 2, cipher: aes-128-gcm, password: x, "
               "x-delay: 20}\n"
               "proxy-groups:\n"
               "  - {name: Auto, type: url-test, proxies: [hk, jp]}\n"
               "  - {name: Proxy, type: select, proxies: [Auto, hk, jp]}\n"
               "rules:\n"
               "  - DOMAIN-SUFFIX,example.org,Proxy\n"
               "  - IP-CIDR,10.0.0.0/8,DIRECT\n"
               "  - MATCH,Proxy\n";
    }

    fs::path root;
    RecordingApp app;

private:
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// One request as the canned server saw it.
struct SeenRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Header names are compared without regard to case, as HTTP requires, and the first match
    // wins. The casts are needed because tolower is undefined for negative char values.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers) {
            if (k.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < k.size(); ++i)
                same = same && std::tolower(static_cast<unsigned char>(k[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            if (same) return v;
        }
        return std::nullopt;
    }
};

// Answers every request with one canned status and body, and records the requests.
class CannedServer {
public:
    CannedServer(int status, std::string reason, std::string body)
        : status_(status), reason_(std::move(reason)), body_(std::move(body)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread starts last, when the socket already listens and the port is known, so a
        // client may connect as soon as the constructor returns.
        thread_ = std::thread([this] { serve(); });
    }
    ~CannedServer() {
        // The flag is set before the socket is shut down, and the shutdown wakes an accept that is
        // still waiting, which closing alone would not do on Linux. Without it the join could wait
        // forever.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // A request is stored before its answer is sent, so a client that has its answer can count on
    // finding the request here.
    std::vector<SeenRequest> requests() {
        std::lock_guard l(mu_);
        return seen_;
    }

private:
    void serve() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string data;
            char buf[4096];
            std::size_t header_end = std::string::npos;
            std::size_t want = 0;
            for (;;) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                data.append(buf, static_cast<std::size_t>(n));
                if (header_end == std::string::npos) {
                    header_end = data.find("\r\n\r\n");
                    if (header_end != std::string::npos) {
                        auto pos = data.find("Content-Length:");
                        if (pos == std::string::npos) pos = data.find("content-length:");
                        // The 15 skips the characters of "Content-Length:", and stoul passes over
                        // the blank after it. A match past header_end lies in the body and is
                        // ignored.
                        want = pos != std::string::npos && pos < header_end
                                   ? std::stoul(data.substr(pos + 15))
                                   : 0;
                    }
                }
                // The 4 is the blank line's "\r\n\r\n". With header_end at 100 and a body of 20
                // bytes, reading ends once 124 bytes have arrived.
                if (header_end != std::string::npos && data.size() >= header_end + 4 + want) break;
            }
            SeenRequest r;
            // If the peer closed before the headers were complete, all that arrived is parsed as
            // headers and the body stays empty.
            std::istringstream in(data.substr(0, header_end == std::string::npos ? data.size() : header_end));
            std::string line;
            std::getline(in, line);
            std::istringstream first(line);
            first >> r.method >> r.target;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string v = line.substr(colon + 1);
                while (!v.empty() && v.front() == ' ') v.erase(0, 1);
                r.headers.emplace_back(line.substr(0, colon), v);
            }
            if (header_end != std::string::npos) r.body = data.substr(header_end + 4);
            {
                std::lock_guard l(mu_);
                seen_.push_back(r);
            }
            std::string resp = "HTTP/1.1 " + std::to_string(status_) + " " + reason_ +
                               "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\n\r\n" + body_;
            (void)!::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int status_;
    std::string reason_;
    std::string body_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<SeenRequest> seen_;
    std::thread thread_;
};

}  // namespace corvessa::core_test
