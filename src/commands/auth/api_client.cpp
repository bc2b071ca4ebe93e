/*
 * Builds panel clients from the selected API configuration and turns AppErrors into the JSON
 * strings that commands reject with. In an Outcome, index 0 is the value and index 1 the error
 * string, which callers pass on unchanged. Error strings come from handle_api_error, which also
 * ends an expired session, or from the wrap functions, which have no side effects.
 */
#include "commands/auth/api_client.h"

#include <fmt/format.h>

#include "api/cache.h"
#include "api/gateway.h"
#include "api/oss.h"
#include "auth/credentials.h"
#include "commands/auth/gateway_client.h"
#include "constants.h"
#include "platform/app_handle.h"
#include "utils/logger.h"

namespace corvessa::commands::auth {

using api::v2board::V2BoardClient;
using Kind = AppError::Kind;

Outcome<std::pair<std::string, std::string>> get_api_config() {
    auto cfg = api::oss::get_global_api_config();
    if (!cfg) return AppError::internal("E_API_NOT_INIT").to_json_string();
    return *cfg;
}

// The base is compared with the active gateway, so a configuration that names another base still
// gets a direct client. `gateway_user_agent` has no effect on that direct client.
Outcome<V2BoardClient> create_api_client_with_timeout(std::uint64_t timeout_secs,
                                                      const std::optional<std::string>& gateway_user_agent) {
    auto cfg = get_api_config();
    if (cfg.index() == 1) return std::get<1>(std::move(cfg));
    auto [base, path] = std::get<0>(std::move(cfg));
    // On the gateway road discovery selected a gateway: panel requests travel through it.
    if (api::gateway::road_enabled() && api::gateway::active_gateway() == base) {
        // `base` is copied into this call because the panel client below still needs it.
        auto gw = build_gateway_client(base, gateway_user_agent.value_or(constants::api_user_agent()),
                                       timeout_secs);
        if (gw.index() == 1) return std::get<1>(std::move(gw));
        // The transport holds the gateway client through a shared pointer to const, so nothing can
        // change it through the transport.
        auto shared = std::make_shared<const api::gateway::GatewayClient>(std::get<0>(std::move(gw)));
        api::transport::Transport t{api::transport::GatewayTransport(std::move(shared))};
        return V2BoardClient(std::move(t), std::move(base), std::move(path), timeout_secs);
    }
    auto client = V2BoardClient::direct(std::move(base), std::move(path), timeout_secs);
    if (!client) return AppError::internal(client.error().display()).to_json_string();
    return std::move(*client);
}

Outcome<V2BoardClient> create_api_client() {
    return create_api_client_with_timeout(kDefaultClientTimeout);
}

Outcome<models::v2board::user::AuthCredentials> require_credentials() {
    auto c = ::corvessa::auth::credentials::CredentialManager::load();
    if (!c) return AppError::internal("未登录").to_json_string();
    return std::move(*c);
}

void log_app_error_chain(std::string_view context, const AppError& error) {
    CLOG_ERROR("[{}] error: {}", context, error.display());
    const auto& source = error.source();
    if (!source) return;
    // The source's own text takes number 0 and its causes follow from 1, so a source with two
    // causes logs source[0] to source[2].
    CLOG_ERROR("[{}] source[{}]: {}", context, 0, source->text);
    for (std::size_t i = 0; i < source->causes.size(); ++i)
        CLOG_ERROR("[{}] source[{}]: {}", context, i + 1, source->causes[i]);
}

std::string handle_api_error(const AppError& error) {
    if (error.kind() == Kind::TokenExpired) {
        CLOG_WARN("[Auth] Token expired, clearing cache and stopping refresh task");
        // Clearing comes before the event, so a listener that asks again at once does not get the
        // old account's entries. It also moves the epoch, which makes list fetches still under way
        // drop their results.
        api::cache::API_CACHE().clear();
        api::cache::stop_refresh_task();
        emit_event("session_expired", nlohmann::ordered_json{{"reason", "token_expired"}});
        return AppError::token_expired().to_json_string();
    }
    log_app_error_chain("API", error);
    return error.to_json_string();
}

std::string wrapped_detail(const AppError& inner) {
    std::string text = inner.display();
    std::string carried;
    switch (inner.kind()) {
        case Kind::ConfigError:
        case Kind::Validation:
        case Kind::Core1003:
            break;  // the display text already holds what the error carries
        default:
            // The error's own text wins over its source's. A display of "X" with a text "Y" gives
            // "X: Y"; with neither text nor source the display stands alone.
            if (!inner.text().empty())
                carried = inner.text();
            else if (inner.source())
                carried = inner.source()->text;
    }
    if (carried.empty()) return text;
    return fmt::format("{}: {}", text, carried);
}

// The outer error is a new internal one, so the inner kind is lost to the caller. The panel
// message has to be copied over by hand.
std::string wrap_error(const AppError& inner) {
    AppError outer = AppError::internal(wrapped_detail(inner));
    if (inner.panel_message()) outer = std::move(outer).with_panel_message(*inner.panel_message());
    return outer.to_json_string();
}

std::string wrap_text(std::string text) {
    return AppError::internal(std::move(text)).to_json_string();
}

void emit_event(std::string_view event, const nlohmann::ordered_json& payload) {
    // Without an application handle the event is dropped silently.
    if (platform::AppHandle* app = platform::app_handle()) app->emit(event, payload);
}

}  // namespace corvessa::commands::auth
