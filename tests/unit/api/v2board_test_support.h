// Shared pieces of the panel client and account command tests: a temporary home with the
// recording application handle, the stand-in service with a panel listener whose answers the
// test scripts per path and whose requests it keeps whole (method, target, headers, body).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/cache.h"
#include "api/oss.h"
#include "auth/credentials.h"
#include "platform/app_handle.h"
#include "standin.h"
#include "state/encrypted_app_data.h"
#include "unit/config/config_test_support.h"
#include "unit/lib/fake_app.h"

namespace corvessa::v2board_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testbed::panel::Rule;
using testbed::panel::Standin;

// A copy of one request that owns its strings, so a test can inspect it after the handler has
// returned.
struct RecordedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path and raw query as sent
    std::multimap<std::string, std::string> headers;
    std::string body;

    // Names are compared without regard to case, since the map itself orders them by exact
    // spelling. The first match wins; nullopt means the header was absent, which differs from a
    // header sent with an empty value.
    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
        return std::nullopt;
    }
};

// A panel on 127.0.0.1: scripted answers per path (404 {} otherwise), every request recorded.
class ScriptedPanel {
public:
    // The handler captures `this`, so the panel has to stay at one address for as long as the
    // listener runs.
    ScriptedPanel() {
        port_ = standin_.add_http_listener("panel", 0);
        standin_.add_area("/",
                          [this](const std::string&, const httplib::Request& req) -> std::optional<Rule> {
                              RecordedRequest r;
                              r.method = req.method;
                              r.path = req.path;
                              r.target = req.target;
                              for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
                              r.body = req.body;
                              // Recording and rule lookup share one lock, and the delay travels in
                              // the returned rule instead of being slept here. A request is
                              // therefore already counted while its answer is still held back; the
                              // logout test depends on that to act in between.
                              std::lock_guard lock(mu_);
                              requests_.push_back(std::move(r));
                              // Looked up by exact path, so one scripted answer serves the path
                              // whatever its query.
                              auto it = rules_.find(req.path);
                              if (it == rules_.end()) return Rule{404, "{}", "application/json", 0};
                              return it->second;
                          });
    }
    // standin_ is declared first and so would be destroyed last, after the mutex, rules and
    // requests its handler uses. Stopping it here ends that use while they still exist.
    ~ScriptedPanel() { standin_.stop(); }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // `path` as the panel sees it, e.g. "/api/v1/user/info".
    void answer(const std::string& path, int status, std::string body, int delay_ms = 0,
                std::string content_type = "application/json") {
        // Replaces the earlier rule for the path. A request that already took its copy keeps the
        // old answer and delay, which lets a test change the script between calls.
        std::lock_guard lock(mu_);
        rules_[path] = Rule{status, std::move(body), std::move(content_type), delay_ms};
    }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::vector<RecordedRequest> requests_to(const std::string& path) const {
        std::vector<RecordedRequest> out;
        // Walks a snapshot, so the lock is not held while filtering and new requests can still be
        // recorded.
        for (auto& r : requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    std::size_t count(const std::string& path) const { return requests_to(path).size(); }
    // Drops the recorded requests only; the scripted answers stay in force.
    void forget() {
        std::lock_guard lock(mu_);
        requests_.clear();
    }

private:
    Standin standin_;
    int port_ = -1;
    mutable std::mutex mu_;
    std::map<std::string, Rule> rules_;
    std::vector<RecordedRequest> requests_;
};

// A recording handle that also names the temporary data directory.
class RecordingApp : public testing::FakeApp {
public:
    std::optional<fs::path> user_data_dir() const override { return data_dir; }
    std::optional<fs::path> data_dir;

    // Picks the payloads out of log lines of the form `emit NAME PAYLOAD`, in log order. The space
    // closing the prefix keeps a name from matching a longer one that begins with it.
    std::vector<std::string> events_named(const std::string& name) const {
        std::vector<std::string> out;
        const std::string prefix = "emit " + name + " ";
        for (const auto& line : log())
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
};

// Temporary XDG home, the recording handle installed, an empty cache, no API address, a fresh
// application-data manager; the panel runs on loopback.
class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvessa-account-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the mutable string, and
        // root is taken from it only afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        home_.emplace("HOME", root.c_str());
        xdg_data_.emplace("XDG_DATA_HOME", (root / "data").c_str());
        xdg_config_.emplace("XDG_CONFIG_HOME", (root / "config").c_str());
        app.data_dir = root / "data";
        // The handle and the environment are in place before the managers are reset, so whatever
        // is set up afresh finds the temporary home.
        platform::set_app_handle(&app);
        state::encrypted_app_data::reset_manager_for_testing();
        api::oss::reset_global_api_config_for_testing();
        api::cache::API_CACHE().clear();
        api::cache::REFRESH_TASK().stop();
    }
    void TearDown() override {
        // The task goes first, because a step still running could refill the cache or emit through
        // the handle withdrawn below.
        api::cache::REFRESH_TASK().stop();
        api::cache::API_CACHE().clear();
        // An empty function removes the test's clock from the cache, which outlives the fixture.
        api::cache::API_CACHE().set_clock({});
        api::oss::reset_global_api_config_for_testing();
        platform::set_app_handle(nullptr);
        state::encrypted_app_data::reset_manager_for_testing();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        fs::remove_all(root, ec);
    }

    // Until a test calls this there is no API address, and the commands fail before sending.
    void use_panel() { api::oss::set_global_api_config(panel.base(), "api/v1"); }
    void sign_in(const std::string& auth_data = "AUTH-1") {
        ASSERT_TRUE(auth::credentials::CredentialManager::save({"tok-1", auth_data, 1700000000}).ok());
    }

    // One level below app.data_dir, which is `root / "data"` itself.
    fs::path data_dir() const { return root / "data" / "com.core.valdorin"; }

    fs::path root;
    RecordingApp app;
    ScriptedPanel panel;

private:
    std::optional<testing_support::ScopedEnv> home_, xdg_data_, xdg_config_;
};

// A monotonic clock the test moves by hand.
struct ManualClock {
    // Shared, so that copies of the clock and the functions handed out by fn() see the same time,
    // and a function stays valid after its ManualClock is gone.
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    api::cache::Clock fn() const {
        auto p = now;
        return [p] { return *p; };
    }
    void advance(std::chrono::nanoseconds d) const { *now += d; }
};

// Polls about every 10 ms and stops at the first true, so a condition that takes a lock takes it
// once. The last call after the deadline catches a change made during the final sleep, and with a
// zero limit the condition is still tested once.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds within = 10s) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

}  // namespace corvessa::v2board_testing
