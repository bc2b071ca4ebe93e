// Shared pieces of the live-event tests: the stand-in core started through the core commands
// (so the executable search, the runtime configuration and the announcements are the real ones),
// traffic through its mixed port to a loopback echo server, and waiting for recorded events.
#pragma once

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/core.h"
#include "events/notification.h"
#include "events/status.h"
#include "events/traffic.h"
#include "platform/windows.h"
#include "state/app_state.h"
#include "unit/core/core_test_support.h"
#include "utils/logger.h"

namespace corvessa::events_test {

using namespace core_test;
using corvessa::core::manager::CORE_MANAGER;
using Events = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

// Polls `cond` every 10 ms until it holds or `within` has passed.
inline bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds within = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

inline Events named(const Events& all, std::string_view name) {
    Events out;
    for (const auto& e : all)
        if (e.first == name) out.push_back(e);
    return out;
}

inline std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// The log events written while it lives (a log file in a temporary directory, read back as JSON).
class LogLines {
public:
    LogLines() {
        std::string tmpl = (fs::temp_directory_path() / "corvessa-evlog-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        utils::logger::detail::reset_for_testing();
        utils::logger::LoggerConfig cfg;
        cfg.level = utils::logger::Level::Debug;
        cfg.log_dir = dir_;
        EXPECT_TRUE(utils::logger::init_logger(cfg).ok());
    }
    ~LogLines() {
        utils::logger::detail::reset_for_testing();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::vector<nlohmann::json> all() const {
        std::vector<nlohmann::json> out;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            auto lines = utils::logger::read_log_file(entry.path());
            if (!lines.ok()) continue;
            for (const auto& line : *lines) {
                auto j = nlohmann::json::parse(line, nullptr, false);
                if (j.is_object()) out.push_back(std::move(j));
            }
        }
        return out;
    }
    // Lines whose message is `text`.
    std::vector<nlohmann::json> with_message(std::string_view text) const {
        std::vector<nlohmann::json> out;
        for (auto& j : all())
            if (j["fields"].value("message", "") == text) out.push_back(j);
        return out;
    }

private:
    fs::path dir_;
};

// A loopback server that echoes every byte back, one thread per connection.
class EchoServer {
public:
    EchoServer() {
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
                std::thread([c] {
                    char buf[4096];
                    for (;;) {
                        ssize_t n = ::recv(c, buf, sizeof buf, 0);
                        if (n <= 0) break;
                        if (::send(c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
                    }
                    ::close(c);
                }).detach();
            }
        });
    }
    ~EchoServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// An HTTP CONNECT tunnel through the core's mixed port to a loopback destination.
class Tunnel {
public:
    Tunnel(std::uint16_t proxy_port, std::uint16_t dest_port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(proxy_port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string target = "127.0.0.1:" + std::to_string(dest_port);
        const std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
        (void)!::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
        std::string reply;
        char buf[512];
        while (reply.find("\r\n\r\n") == std::string::npos && readable(2000)) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
        established_ = reply.find(" 200") != std::string::npos;
    }
    ~Tunnel() { ::close(fd_); }
    bool established() const { return established_; }

    // Sends `n` bytes and reads their echo back: n bytes up and n bytes down through the core.
    bool round_trip(std::size_t n) {
        const std::string data(n, 'x');
        if (::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return false;
        std::size_t got = 0;
        char buf[4096];
        while (got < n && readable(2000)) {
            ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return got == n;
    }

private:
    bool readable(int ms) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    int fd_ = -1;
    bool established_ = false;
};

// A temporary home with the stand-in core found beside "the program" and started by start_core
// on a subscription with fresh ports; the process-wide emitters start from their defaults.
class EventsCoreTest : public CoreHomeTest {
protected:
    void SetUp() override {
        CoreHomeTest::SetUp();
        commands::core::set_exe_path_for_testing(kStandin.parent_path() / "valdorin");
        reset_emitters();
        // The pollers rest while the main window is hidden; an earlier test in this process
        // may have hidden it.
        platform::emit_window_visibility(app, true);
        std::lock_guard l(app.mu);
        app.events.clear();
    }
    void TearDown() override {
        reset_emitters();
        commands::core::set_exe_path_for_testing(std::nullopt);
        CoreHomeTest::TearDown();
    }
    static void reset_emitters() {
        events::traffic::TRAFFIC_EMITTER().reset_for_testing();
        events::status::STATUS_EMITTER().reset_for_testing();
        events::notification::NOTIFICATION_EMITTER().stop();
    }

    // Starts the core through start_core; `extra` goes into the subscription (a secret, ...).
    void start_core(const std::string& extra = "") {
        mixed = free_port();
        controller = free_port();
        write_text(data_dir() / "sub.yaml", subscription(mixed, controller, extra));
        auto started = commands::core::start_core(app, state);
        ASSERT_EQ(started.index(), 0u) << std::get<1>(started);
    }
    std::string controller_url() const { return "http://127.0.0.1:" + std::to_string(controller); }

    state::AppState state;
    std::uint16_t mixed = 0;
    std::uint16_t controller = 0;
};

}  // namespace corvessa::events_test
