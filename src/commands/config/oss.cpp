/*
 * Answers the page's start-up request for the panel address and display settings, either directly
 * through object storage or through the gateway when that road is enabled. One discovery can be
 * started ahead of the page and parked in a process-wide slot, from which the first command takes
 * it; later commands run their own. Failures are logged in detail here, while the page receives a
 * short error code.
 */
#include "commands/config/oss.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "api/gateway.h"
#include "api/oss.h"
#include "commands/config/oss_gateway.h"
#include "constants.h"
#include "platform/runtime.h"
#include "utils/domain_mask.h"
#include "utils/logger.h"

namespace corvessa::commands::config::oss {

namespace {
// Writes null for an absent value, so the key stays present in the answer.
Json opt(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}

// An answer older than this is not handed out: the page asked too late for it to count as the
// start-up's discovery.
constexpr auto kEarlyDiscoveryReuse = std::chrono::seconds(30);

// The mutex guards both fields below; started has meaning only while run is set.
struct EarlyDiscovery {
    std::mutex mu;
    // A shared_future can be copied out of the slot, so its taker waits without holding the mutex.
    std::optional<std::shared_future<Result<Json>>> run;
    std::chrono::steady_clock::time_point started;
};

EarlyDiscovery& early_discovery() {
    static EarlyDiscovery e;
    return e;
}

// Empties the slot whatever the outcome, so one run is handed out at most once. Age counts from
// the start of the run: one that finished after 3 seconds is taken at second 20 but dropped at
// second 31, while one still running is taken at any age.
std::optional<std::shared_future<Result<Json>>> take_early_discovery() {
    auto& e = early_discovery();
    std::lock_guard lock(e.mu);
    auto run = std::exchange(e.run, std::nullopt);
    if (!run) return std::nullopt;
    // A zero wait only polls; it reports ready once the task has stored its result.
    const bool running = run->wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    if (!running && std::chrono::steady_clock::now() - e.started > kEarlyDiscoveryReuse) return std::nullopt;
    return run;
}
}  // namespace

// Shared by the direct and the gateway discovery, so both give the page the same shape. The guest
// configuration comes from the v2b argument; the optional one inside selection is not read.
Json oss_init_result(const api::oss::ApiSelection& selection, const models::config::V2bConfig& v2b) {
    const auto& c = selection.config;
    Json j = Json::object();
    j["bestApi"] = selection.best_api;
    j["apiPath"] = selection.api_path;
    j["crispId"] = opt(c.crisp_id);
    j["inviteCode"] = opt(c.invite_code);
    j["isEmailVerify"] = v2b.is_email_verify != 0;
    j["isInviteForce"] = v2b.is_invite_force != 0;
    j["emailWhitelistSuffix"] = v2b.email_whitelist_suffix;
    j["appDescription"] = opt(v2b.app_description);
    j["appUrl"] = opt(v2b.app_url);
    j["version"] = c.version ? models::config::to_json(*c.version) : Json(nullptr);
    j["download"] = opt(c.download);
    j["notes"] = opt(c.notes);
    j["uiControl"] = c.ui_control ? models::config::to_json(*c.ui_control) : Json(nullptr);
    return j;
}

// Runs one full discovery and blocks until it is done. The gateway check comes first, so with that
// road enabled no storage client is created here.
Result<Json> init_oss_config() {
    CLOG_INFO("Initializing OSS config...");
    if (api::gateway::road_enabled()) return init_via_gateway();
    const api::oss::OssClient client;
    auto selection = client.init_api_config();
    if (!selection) {
        CLOG_ERROR("OSS init failed: {}", selection.error().display());
        return AppError::internal("E_OSS_INIT");
    }
    const api::oss::ApiSelection& sel = selection.value();
    std::optional<models::config::V2bConfig> v2b = sel.v2b_config;
    if (!v2b) {
        // A reused choice carries no guest configuration; read it through a panel client, which
        // follows the mask the selection switched on.
        auto http = utils::domain_mask::build_http_client(
            std::chrono::duration_cast<std::chrono::milliseconds>(api::oss::kPanelTimeout),
            constants::api_user_agent());
        if (!http) {
            CLOG_ERROR("V2B config failed: {}", http.error().display());
            return AppError::internal("E_V2B_CONFIG");
        }
        auto fetched = api::oss::OssClient::fetch_v2b_config(http.value(), sel.best_api, sel.config.api_path);
        if (!fetched) {
            CLOG_ERROR("V2B config failed: {}", fetched.error().display());
            return AppError::internal("E_V2B_CONFIG");
        }
        v2b = std::move(fetched).value();
    }
    CLOG_INFO("OSS initialized, best_api: {}", sel.best_api);
    return oss_init_result(sel, *v2b);
}

// Does nothing while an earlier run is still in the slot. The future is stored before the task is
// spawned, so a command arriving right after finds it.
void begin_early_discovery() {
    auto& e = early_discovery();
    std::lock_guard lock(e.mu);
    if (e.run) return;
    // A packaged_task can only be moved; the shared_ptr gives the lambda something copyable and
    // keeps the task alive until it has run.
    auto task = std::make_shared<std::packaged_task<Result<Json>()>>([] { return init_oss_config(); });
    e.run = task->get_future().share();
    e.started = std::chrono::steady_clock::now();
    platform::runtime::spawn([task] { (*task)(); });
}

// The wait happens after the slot's mutex is released. A failed early run is handed out like a
// good one, and the next call starts over.
Result<Json> init_oss_config_command() {
    if (auto run = take_early_discovery()) return run->get();
    return init_oss_config();
}

Result<Json> get_oss_config() {
    const api::oss::OssClient client;
    auto cfg = client.get_oss_config();
    if (!cfg) {
        CLOG_ERROR("OSS config fetch failed: {}", cfg.error().display());
        return AppError::internal("E_OSS_FETCH");
    }
    return models::config::to_json(cfg.value());
}

// Clears through the storage client only; an early run waiting in the slot is left as it is.
Status clear_oss_cache() {
    const api::oss::OssClient client;
    Status s = client.clear_cache();
    if (!s) {
        CLOG_ERROR("OSS cache clear failed: {}", s.error().display());
        return AppError::internal("E_OSS_CACHE");
    }
    return {};
}

std::vector<CommandRow> rows() {
    return {
        {"init_oss_config", Mode::Task, [](Call&) { return respond(init_oss_config_command()); }},
        {"get_oss_config", Mode::Task, [](Call&) { return respond(get_oss_config()); }},
        {"clear_oss_cache", Mode::Task, [](Call&) { return respond(clear_oss_cache()); }},
    };
}

}  // namespace corvessa::commands::config::oss
