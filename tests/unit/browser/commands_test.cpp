// The browser commands through the real command table, without the desktop framework's windows
// (those are exercised in the real app by tests/gui/browser_window.test.mjs): settings, status,
// sessions, refusals, error records and clearing with no window ever made.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "browser/manager.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "state/app_state.h"
#include "unit/lib/fake_app.h"

namespace corvessa {
namespace {

using commands::Json;
using commands::Reply;

class BrowserCommands : public ::testing::Test {
protected:
    BrowserCommands() { state_->browser_manager = std::make_shared<browser::BrowserManager>(); }

    Reply call(std::string_view name, Json payload = Json::object()) {
        for (const auto& row : rows_) {
            if (row.name != name) continue;
            commands::Args args(std::string(name), std::move(payload));
            return lib::run_row(row, args, *state_, app_);
        }
        ADD_FAILURE() << "no command " << name;
        return Reply::reject(Json("missing"));
    }
    Json ok(std::string_view name, Json payload = Json::object()) {
        auto r = call(name, payload);
        EXPECT_TRUE(r.ok) << name << " " << payload.dump() << " -> " << r.value.dump();
        return r.value;
    }
    // The JSON error string of a rejection, read back.
    Json refused(std::string_view name, Json payload = Json::object()) {
        auto r = call(name, payload);
        EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
        if (!r.value.is_string()) return r.value;
        auto parsed = Json::parse(r.value.get<std::string>(), nullptr, false);
        return parsed.is_discarded() ? r.value : parsed;
    }
    browser::BrowserManager& manager() { return *state_->browser_manager; }

    std::vector<commands::CommandRow> rows_ = lib::command_table();
    std::shared_ptr<state::AppState> state_ = std::make_shared<state::AppState>();
    testing::FakeApp app_;
};

TEST_F(BrowserCommands, AllTwentyThreeAreInTheTable) {
    for (const char* name : {"open_browser",
                             "close_browser",
                             "open_external_url",
                             "browser_execute_script",
                             "browser_navigate",
                             "browser_go_back",
                             "browser_go_forward",
                             "browser_refresh",
                             "browser_get_url",
                             "get_browser_config",
                             "update_browser_config",
                             "update_browser_proxy_port",
                             "get_browser_status",
                             "is_browser_open",
                             "check_proxy",
                             "check_browser_proxy",
                             "check_browser_ready",
                             "get_browser_not_open_error",
                             "get_proxy_unavailable_error",
                             "get_browser_session",
                             "get_browser_session_history",
                             "clear_browser_session_history",
                             "clear_browser_session"}) {
        EXPECT_TRUE(std::any_of(rows_.begin(), rows_.end(), [&](const auto& r) { return r.name == name; }))
            << name;
    }
}

TEST_F(BrowserCommands, StartStateAndSettings) {
    EXPECT_EQ(ok("get_browser_status"), "idle");
    EXPECT_EQ(ok("is_browser_open"), false);
    EXPECT_EQ(ok("get_browser_session"), nullptr);
    EXPECT_EQ(ok("get_browser_session_history"), Json::array());
    const Json defaults = ok("get_browser_config");
    EXPECT_EQ(defaults.dump(), browser::config_to_json(browser::default_config()).dump());

    EXPECT_EQ(ok("update_browser_proxy_port", {{"port", 1080}}), nullptr);
    Json expected = defaults;
    expected["proxy_port"] = 1080;
    EXPECT_EQ(ok("get_browser_config").dump(), expected.dump());

    // Refused arguments change nothing and name the key.
    for (const auto& [name, payload, key] : std::vector<std::tuple<const char*, Json, const char*>>{
             {"update_browser_proxy_port", {{"port", 70000}}, "port"},
             {"update_browser_config", {{"config", Json{{"proxy_host", "h"}, {"proxy_port", 1}}}}, "config"},
             {"update_browser_config", Json::object(), "config"},
         }) {
        auto r = call(name, payload);
        ASSERT_FALSE(r.ok) << name;
        EXPECT_NE(r.value.get<std::string>().find(key), std::string::npos) << r.value.dump();
    }
    EXPECT_EQ(ok("get_browser_config").dump(), expected.dump());

    Json config = expected;
    config["window_width"] = 800;
    config.erase("user_agent");
    config["unknown"] = true;
    EXPECT_EQ(ok("update_browser_config", {{"config", config}}), nullptr);
    const Json stored = ok("get_browser_config");
    EXPECT_EQ(stored["window_width"].dump(), "800.0");
    EXPECT_EQ(stored["user_agent"], nullptr);
    EXPECT_FALSE(stored.contains("unknown"));
}

TEST_F(BrowserCommands, PageCommandsWithoutAWindowAreRuntimeErrors) {
    const std::vector<std::pair<const char*, Json>> cases = {
        {"browser_execute_script", {{"script", "1"}}},
        {"browser_navigate", {{"url", "https://example.com/"}}},
        {"browser_go_back", Json::object()},
        {"browser_go_forward", Json::object()},
        {"browser_refresh", Json::object()},
        {"browser_get_url", Json::object()},
    };
    for (const auto& [name, payload] : cases) {
        const Json e = refused(name, payload);
        EXPECT_EQ(e.value("code", ""), "E3003") << name;
        EXPECT_EQ(e.value("category", ""), "runtime") << name;
    }
    const Json ready = refused("check_browser_ready");
    EXPECT_EQ(ready["code"], "E7005");
}

TEST_F(BrowserCommands, OpeningWithoutTheFrameworkFailsIntoErrorAndCloseLeavesIdle) {
    EXPECT_EQ(refused("open_browser", {{"url", "plain words with spaces"}})["code"], "E3003");
    EXPECT_EQ(ok("get_browser_status").dump(), R"({"error":"Invalid URL: relative URL without a base"})");

    EXPECT_EQ(refused("open_browser", {{"url", "https://example.com/"}})["code"], "E3003");
    const Json st = ok("get_browser_status");
    ASSERT_TRUE(st.is_object()) << st.dump();
    EXPECT_EQ(st["error"].get<std::string>().rfind("Failed to create browser window: ", 0), 0u) << st.dump();
    EXPECT_EQ(ok("is_browser_open"), false);

    // Every opening starts a session, failed ones too; the host is recorded without a window.
    EXPECT_EQ(ok("get_browser_session_history").size(), 1u);
    EXPECT_EQ(refused("browser_navigate", {{"url", "HTTPS://Example.COM:8443/a"}})["code"], "E3003");
    refused("browser_navigate", {{"url", "https://example.com/b"}});
    refused("browser_navigate", {{"url", "about:blank"}});
    refused("browser_navigate", {{"url", "not a url"}});
    EXPECT_EQ(ok("get_browser_session")["domains"], Json::array({"example.com"}));

    EXPECT_EQ(ok("close_browser", {{"clearSession", false}}), nullptr);
    EXPECT_EQ(ok("get_browser_status"), "idle");
    EXPECT_EQ(ok("get_browser_session"), nullptr);
    EXPECT_EQ(ok("get_browser_session_history").size(), 2u);
    EXPECT_FALSE(manager().get_window_label());
    EXPECT_EQ(ok("close_browser"), nullptr);  // nothing open: still fine

    EXPECT_EQ(ok("clear_browser_session_history"), nullptr);
    EXPECT_EQ(ok("get_browser_session_history"), Json::array());
}

TEST_F(BrowserCommands, ClearingWithNoWindowEverMadeClearsWhatWasAsked) {
    manager().session_manager()->start_session();
    const struct {
        Json payload;
        const char* types;
    } cases[] = {
        {Json::object(), R"(["All"])"},
        {{{"dataTypes", nullptr}}, R"(["All"])"},
        {{{"dataTypes", {"LOCAL_STORAGE", "Cookies", "bookmarks"}}}, R"(["LocalStorage","Cookies"])"},
        {{{"dataTypes", {"history"}}}, R"(["History"])"},
        {{{"dataTypes", Json::array()}}, "[]"},
    };
    for (const auto& c : cases) {
        const Json r = ok("clear_browser_session", c.payload);
        EXPECT_EQ(r["success"], true) << c.payload.dump();
        EXPECT_EQ(r["cleaned_types"].dump(), c.types) << c.payload.dump();
        EXPECT_EQ(r["errors"], Json::array());
    }
    EXPECT_EQ(ok("get_browser_session")["cleared"], true);
    EXPECT_FALSE(call("clear_browser_session", {{"dataTypes", 5}}).ok);
}

TEST_F(BrowserCommands, ProxyChecksUseTheConfiguredAddress) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);

    EXPECT_EQ(ok("check_proxy", {{"host", "127.0.0.1"}, {"port", port}})["available"], true);
    ok("update_browser_proxy_port", {{"port", port}});
    const Json up = ok("check_browser_proxy");
    EXPECT_EQ(up["available"], true);
    EXPECT_TRUE(up["latency_ms"].is_number_unsigned()) << up.dump();

    // Open, as far as the status says, with the proxy up and then down.
    manager().set_status(browser::BrowserStatus::open());
    EXPECT_EQ(ok("check_browser_ready"), true);
    ::close(fd);
    const Json down = refused("check_browser_ready");
    EXPECT_EQ(down["code"], "E7002");
    EXPECT_EQ(down["message"].get<std::string>().rfind("Connection failed: ", 0), 0u) << down.dump();
}

TEST_F(BrowserCommands, AStateWithoutAManagerRefusesInsteadOfFailingHard) {
    state_->browser_manager.reset();
    EXPECT_EQ(refused("get_browser_status")["code"], "E3003");
    EXPECT_EQ(ok("get_browser_not_open_error")["code"], "E7005");
}

}  // namespace
}  // namespace corvessa
