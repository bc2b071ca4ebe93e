/*
 * Runs start-up discovery through a gateway. Gateway addresses come from TXT records and are tried
 * in order until one returns a site configuration. That answer and the records then decide the
 * domain mask, which must be in place before the guest configuration is fetched. The chosen
 * gateway and API path are also stored process-wide, and the result takes the same form as direct
 * discovery.
 */
#include "commands/config/oss_gateway.h"

#include <chrono>

#include "api/gateway.h"
#include "api/gateway_site.h"
#include "api/gateway_txt.h"
#include "api/oss.h"
#include "api/v2board/client.h"
#include "commands/auth/gateway_client.h"
#include "commands/config/oss.h"
#include "constants.h"
#include "utils/domain_mask.h"
#include "utils/http.h"
#include "utils/logger.h"

namespace corvessa::commands::config::oss {

namespace {
constexpr std::uint64_t kGatewayTimeoutSecs = 5;

// The TXT records are outside input: only http and https addresses are used as gateways.
bool is_web_address(const std::string& url) {
    const auto parts = utils::http::parse_url(url);
    return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

// Candidates from the TXT records come first; the site's own list is used only if they yield
// nothing and its status is on. An empty result means that no mask is wanted, which also covers a
// client that could not be built.
std::optional<models::config::CustDomain> choose_mask(const api::gateway::TxtGatewayConfig& txt,
                                                      const api::gateway::GatewaySiteConfig& site) {
    auto http = utils::domain_mask::build_http_client(std::chrono::seconds(kGatewayTimeoutSecs),
                                                      constants::api_user_agent());
    if (!http) return std::nullopt;
    api::gateway::SelectionOptions options;
    options.client = std::move(http).value();
    if (auto chosen =
            api::gateway::select_fastest_cust_domain_from_list(txt.cust_domains, site.api_path, options))
        return chosen;
    if (site.cust_domain && site.cust_domain->status) {
        // The site's list yields a bare item, so it is wrapped as an enabled mask that takes over
        // the site's open_not_safe setting.
        if (auto item =
                api::gateway::select_fastest_cust_domain(site.cust_domain->domains, site.api_path, options))
            return models::config::CustDomain{true, item->ip_domain, item->domain,
                                              site.cust_domain->open_not_safe};
    }
    return std::nullopt;
}

// Always leaves a definite state: clearing when nothing was chosen or the mask was refused keeps
// one from an earlier discovery from staying active.
void apply_mask(const std::optional<models::config::CustDomain>& mask) {
    if (!mask) {
        CLOG_INFO("[Gateway] No domain mask selected");
        utils::domain_mask::clear_domain_mask_config();
        return;
    }
    if (Status s = utils::domain_mask::set_domain_mask_config_with_target(*mask, mask->domain, std::nullopt);
        !s) {
        CLOG_WARN("[Gateway] Domain mask refused: {}", s.error().display());
        utils::domain_mask::clear_domain_mask_config();
    }
}
}  // namespace

// Splits at '|' and keeps empty parts: "a||b" gives "a", "" and "b", and an empty text gives one
// empty name.
std::vector<std::string> gateway_txt_names() {
    std::vector<std::string> names;
    const std::string text = constants::gateway_txt_names();
    std::size_t from = 0;
    // The bound includes text.size(), so a trailing '|' still yields its empty last part; substr
    // accepts that position.
    while (from <= text.size()) {
        const auto bar = text.find('|', from);
        names.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return names;
}

// A gateway that fails any step is logged and skipped, and the first good answer ends the search.
// Only when none answers does the site error come back; later failures give the guest
// configuration error.
Result<Json> init_via_gateway() {
    CLOG_INFO("[Gateway] Initializing via platform gateway...");
    const api::gateway::TxtGatewayConfig txt =
        api::gateway::fetch_txt_gateway_config_cached(gateway_txt_names());

    std::optional<std::string> base;
    std::optional<api::gateway::GatewaySiteConfig> site;
    for (const auto& url : txt.platform_gateway_urls) {
        // The sanitized form is for the log lines; the request itself uses the original address.
        const std::string shown = api::oss::OssClient::sanitize_url(url);
        if (!is_web_address(url)) {
            CLOG_WARN("[Gateway] Skipping gateway address that is not http/https: {}", shown);
            continue;
        }
        auto client = auth::build_gateway_client(url, constants::api_user_agent(), kGatewayTimeoutSecs);
        // The builder returns a variant: index 0 holds the client, index 1 the error text.
        if (client.index() == 1) {
            CLOG_WARN("[Gateway] Cannot build a client for {}: {}", shown, std::get<1>(client));
            continue;
        }
        auto answer = std::get<0>(client).get_site_config();
        if (!answer) {
            CLOG_WARN("[Gateway] {} getSiteConfig failed: {}", shown, answer.error().display());
            continue;
        }
        // Set together with site, so the check on site below also covers base.
        base = std::get<0>(client).base_url();
        site = std::move(answer).value();
        break;
    }
    if (!site) {
        CLOG_ERROR("[Gateway] No gateway answered with a site configuration");
        return AppError::internal("E_GATEWAY_SITE");
    }

    apply_mask(choose_mask(txt, *site));
    // Stored before the guest configuration is read, so both settings stay in place if that read
    // fails.
    api::gateway::set_active_gateway(*base);
    api::oss::set_global_api_config(*base, site->api_path);

    // The guest configuration through the gateway (the client follows the mask just chosen).
    auto client = auth::build_gateway_client(*base, constants::api_user_agent(), kGatewayTimeoutSecs);
    if (client.index() == 1) {
        CLOG_ERROR("V2B config failed: {}", std::get<1>(client));
        return AppError::internal("E_V2B_CONFIG");
    }
    const std::string path =
        api::v2board::V2BoardClient::build_path(site->api_path, constants::guest_config_path());
    auto reply = std::get<0>(client).request("GET", path, std::nullopt, {});
    if (!reply) {
        CLOG_ERROR("V2B config failed: {}", reply.error().display());
        return AppError::internal("E_V2B_CONFIG");
    }
    // Dumping and parsing again carries the reply over into the JSON type that read_v2b_config
    // takes.
    const auto body = models::config::Json::parse(reply.value().dump());
    // Accepts the settings wrapped in "data" or bare. Here data refers into body without copying,
    // so body must outlive it.
    const auto& data = body.is_object() && body.contains("data") ? body["data"] : body;
    auto v2b = models::config::read_v2b_config(data);
    if (!v2b) {
        CLOG_ERROR("V2B config failed: Failed to parse V2bConfig: {}", v2b.error().display());
        return AppError::internal("E_V2B_CONFIG");
    }

    api::oss::ApiSelection selection{api::gateway::to_oss_config(*site), *base, site->api_path, v2b.value()};
    CLOG_INFO("Gateway initialized, best_api: {}", *base);
    return oss_init_result(selection, v2b.value());
}

}  // namespace corvessa::commands::config::oss
