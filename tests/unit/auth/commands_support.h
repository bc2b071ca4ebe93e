// Shared pieces of the account command tests: a temporary home (XDG directories, the
// application-data file, the subscription file) with a recording application handle, the
// stand-in panel API on loopback as the selected panel address, and calls through the real
// command rows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/cache.h"
#include "api/oss.h"
#include "auth/credentials.h"
#include "auth/encrypted_storage.h"
#include "commands/auth/rows.h"
#include "commands/auth/session_rows.h"
#include "commands/command.h"
#include "panel_api.h"
#include "platform/app_handle.h"
#include "state/app_state.h"
#include "state/encrypted_app_data.h"
#include "unit/api/discovery_support.h"
#include "unit/lib/fake_app.h"
#include "unit/system/system_test_support.h"
#include "utils/domain_mask.h"

namespace corvessa::auth_commands_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::Json;
using commands::Reply;
using discovery_testing::eventually;
using discovery_testing::ScopedEnvVar;
using system_test::LogCapture;
using testbed::panel::Account;
using testbed::panel::PanelApi;
using testbed::panel::RecordedRequest;
using testbed::panel::Rule;
using testbed::panel::Standin;

inline constexpr const char* kEmail = "user@valdorin.test";
inline constexpr const char* kPassword = "password123";

class AccountCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = discovery_testing::make_temp_dir("corvessa-account");
        ASSERT_FALSE(root.empty());
        home_.emplace("HOME", root.string());
        data_.emplace("XDG_DATA_HOME", (root / "data").string());
        config_.emplace("XDG_CONFIG_HOME", (root / "config").string());
        state::encrypted_app_data::reset_manager_for_testing();
        api::oss::reset_global_api_config_for_testing();
        utils::domain_mask::clear_domain_mask_config();
        api::cache::stop_refresh_task();
        api::cache::API_CACHE().clear();
        platform::set_app_handle(&app);

        panel = testbed::panel::install_panel_api_area(standin);
        port = standin.add_http_listener("panel", 0);
        ASSERT_GT(port, 0);
        api::oss::set_global_api_config(base_url(), "api/v1");
    }

    void TearDown() override {
        api::cache::stop_refresh_task();
        // Background fetches of the test may still be under way; give them the stopped panel.
        standin.stop();
        std::this_thread::sleep_for(50ms);
        api::cache::API_CACHE().clear();
        platform::set_app_handle(nullptr);
        utils::domain_mask::clear_domain_mask_config();
        api::oss::reset_global_api_config_for_testing();
        state::encrypted_app_data::reset_manager_for_testing();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Runs a row the way the dispatcher does; an argument error comes back as a rejection.
    Reply call(std::string_view name, const Json& payload = Json::object()) {
        static const auto table = [] {
            auto all = commands::auth::session::rows();
            auto more = commands::auth::account::rows();
            all.insert(all.end(), more.begin(), more.end());
            return all;
        }();
        for (const auto& row : table) {
            if (row.name != name) continue;
            commands::Args args(std::string(name), payload);
            commands::Call c{name, args, state, app};
            try {
                return row.body(c);
            } catch (const commands::ArgumentError& e) {
                argument_error = e.message;
                return Reply::reject(Json(e.message));
            }
        }
        ADD_FAILURE() << "no row " << name;
        return Reply::reject(Json("no row"));
    }

    // The parsed JSON error string of a rejection.
    static Json error_of(const Reply& r) {
        EXPECT_FALSE(r.ok);
        if (r.ok || !r.value.is_string()) return Json();
        return Json::parse(r.value.get<std::string>());
    }

    // An account at the panel, signed in on this machine with a live session.
    Account signed_in(Account a = {}) {
        if (a.email.empty()) a.email = kEmail;
        if (a.password.empty()) a.password = kPassword;
        if (!a.plan_id) a.plan_id = 1;
        Account stored = panel->add_account(a);
        auth_data = panel->issue_auth_data(stored.email);
        EXPECT_TRUE(
            auth::credentials::CredentialManager::save({stored.token, auth_data, 1'700'000'000}).ok());
        return stored;
    }

    // Emitted events as "name payload" texts, in order.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& line : app.log()) {
            if (line.rfind("emit ", 0) == 0) out.push_back(line.substr(5));
        }
        return out;
    }
    long count_events(std::string_view name) const {
        long n = 0;
        for (const auto& e : events()) {
            if (e.rfind(std::string(name) + " ", 0) == 0) ++n;
        }
        return n;
    }

    fs::path subscription_file() const { return auth::encrypted_storage::get_subscription_path(); }
    fs::path data_dir() const { return root / "data" / "com.core.valdorin"; }

    fs::path root;
    testing::FakeApp app;
    state::AppState state;
    Standin standin;
    std::shared_ptr<PanelApi> panel;
    int port = 0;
    std::string auth_data;
    std::string argument_error;

private:
    std::optional<ScopedEnvVar> home_, data_, config_;
};

}  // namespace corvessa::auth_commands_test
