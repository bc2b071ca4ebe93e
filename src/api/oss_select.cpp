// Choice of the panel API address: a recent choice is reused, else the custom domain is tried
// behind the domain mask, else the fastest listed domain wins.
#include <fmt/format.h>

#include "api/oss.h"
#include "constants.h"
#include "state/file.h"
#include "utils/domain_mask.h"
#include "utils/http_fetch.h"
#include "utils/logger.h"
#include "utils/time.h"

namespace corvessa::api::oss {

using models::config::OssConfig;
using models::config::V2bConfig;

namespace {

std::string_view trim_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// The cached choice, when "best_api" is set and the object-storage cache is fresh.
std::optional<std::pair<std::string, OssConfig>> cached_choice(const OssClient& client) {
    // "best_api" has no time stamp of its own; it lives as long as the object-storage
    // configuration saved beside it. If only "best_api" is missing, `init_api_config` can still
    // take the configuration from the cache through `get_oss_config`.
    auto& meta = state::file::STATE_FILE_MANAGER();
    auto best = meta.get_metadata(kMetaBestApi);
    if (!best) return std::nullopt;
    auto stamp = meta.get_metadata(kMetaOssCacheTime);
    if (!stamp) return std::nullopt;
    auto t = utils::time::parse_rfc3339(*stamp);
    if (!t) return std::nullopt;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(utils::time::now() - t.value()).count();
    if (age > kCacheLifetime.count() || best->empty()) return std::nullopt;
    auto cfg = client.load_cached_config();
    if (!cfg) return std::nullopt;
    return std::make_pair(std::move(*best), std::move(*cfg));
}

// Re-applies the mask for a reused choice whose address is the custom domain; clears it else.
void sync_domain_mask_for_cache(const OssConfig& cfg, std::string_view best_api) {
    if (cfg.cust_domain && cfg.cust_domain->status &&
        trim_slashes(cfg.cust_domain->domain) == trim_slashes(best_api)) {
        Status s = utils::domain_mask::set_domain_mask_config_with_target(
            *cfg.cust_domain, cfg.cust_domain->domain, OssClient::host_from_url(cfg.cust_domain->domain));
        if (!s) CLOG_WARN("Failed to set domain mask config: {}", s.error().display());
        return;
    }
    utils::domain_mask::clear_domain_mask_config();
}

void remember_best_api(const std::string& best_api) {
    // A failed write only means that the next start selects again; the current selection stands.
    if (Status s = state::file::STATE_FILE_MANAGER().set_metadata(std::string(kMetaBestApi), best_api); !s)
        CLOG_WARN("Failed to cache best_api: {}", s.error().display());
}

const auto kPanelTimeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(kPanelTimeout);

}  // namespace

// Returns the address to use and also publishes it in the global slot, on each successful path.
// The mask is process-wide state and `build_http_client` gets no mask argument, so the mask is set
// or cleared before a client is built. Once a configuration has been obtained, each way out other
// than a working custom domain leaves the mask cleared.
Result<ApiSelection> OssClient::init_api_config() const {
    // 1-2. A recent choice is reused without any request.
    if (auto cached = cached_choice(*this)) {
        auto& [best_api, cfg] = *cached;
        sync_domain_mask_for_cache(cfg, best_api);
        set_global_api_config(best_api, cfg.api_path);
        CLOG_INFO("Using cached best_api: {}", sanitize_url(best_api));
        // Copied before `cfg` is moved: the braces below are evaluated from left to right, so
        // reading cfg.api_path there would find a moved-from string.
        std::string path = cfg.api_path;
        return ApiSelection{std::move(cfg), std::move(best_api), std::move(path), std::nullopt};
    }

    // 3. The object-storage configuration.
    auto fetched = get_oss_config();
    if (!fetched) return std::move(fetched).error();
    OssConfig cfg = std::move(fetched).value();

    // 4. The custom domain, behind the mask.
    if (cfg.cust_domain && cfg.cust_domain->status) {
        const auto& cd = *cfg.cust_domain;
        Status masked =
            utils::domain_mask::set_domain_mask_config_with_target(cd, cd.domain, host_from_url(cd.domain));
        if (!masked) {
            CLOG_WARN("Failed to set domain mask config: {}", masked.error().display());
            utils::domain_mask::clear_domain_mask_config();
        } else {
            auto client = utils::domain_mask::build_http_client(kPanelTimeoutMs, constants::api_user_agent());
            if (!client) {
                // Failing to build a client ends the selection with that error; the listed domains
                // are not tried. The mask is cleared first so that it does not outlast the failed
                // attempt.
                utils::domain_mask::clear_domain_mask_config();
                return std::move(client).error();
            }
            // One request for the guest configuration decides whether the custom domain works. The
            // answer is kept and handed to the caller, which saves a second request.
            auto v2b = fetch_v2b_config(client.value(), cd.domain, cfg.api_path);
            if (v2b) {
                // An own string is needed: `cd` refers into `cfg`, which is moved into the result
                // below.
                std::string best_api(trim_slashes(cd.domain));
                remember_best_api(best_api);
                set_global_api_config(best_api, cfg.api_path);
                CLOG_INFO("Selected best_api (cust_domain): {}", sanitize_url(best_api));
                std::string path = cfg.api_path;
                return ApiSelection{std::move(cfg), std::move(best_api), std::move(path),
                                    std::move(v2b).value()};
            }
            CLOG_WARN("cust_domain failed, fallback to normal domains: {}", v2b.error().display());
            utils::domain_mask::clear_domain_mask_config();
        }
    } else {
        utils::domain_mask::clear_domain_mask_config();
    }

    // 5-6. The listed domains.
    auto client = utils::domain_mask::build_http_client(kPanelTimeoutMs, constants::api_user_agent());
    if (!client) return std::move(client).error();
    auto fastest = find_fastest_domain(client.value(), cfg.domain, cfg.api_path);
    if (!fastest) return std::move(fastest).error();
    // Both names refer into `fastest`, so they can be moved into the result at the end, after the
    // address has been stored and logged.
    auto& [best_api, v2b] = fastest.value();
    remember_best_api(best_api);
    set_global_api_config(best_api, cfg.api_path);
    CLOG_INFO("Selected best_api: {}", sanitize_url(best_api));
    std::string path = cfg.api_path;
    return ApiSelection{std::move(cfg), std::move(best_api), std::move(path), std::move(v2b)};
}

Result<std::pair<std::string, V2bConfig>> OssClient::find_fastest_domain(
    const utils::http::Client& client, const std::vector<std::string>& domains,
    std::string_view api_path) const {
    if (domains.empty()) return AppError::config_error("Empty domain list");
    // With a single domain there is nothing to compare, so it is asked directly and its own error
    // is passed on.
    if (domains.size() == 1) {
        auto v2b = fetch_v2b_config(client, domains.front(), api_path);
        if (!v2b) return std::move(v2b).error();
        return std::make_pair(domains.front(), std::move(v2b).value());
    }

    std::vector<std::string> urls;
    urls.reserve(domains.size());
    for (const auto& d : domains) urls.push_back(guest_config_url(d, api_path));

    utils::http::FetchOptions options;
    options.timeout = kPanelTimeoutMs;
    options.group_size = kDomainBenchGroupSize;
    options.benchmark = true;
    // A test answer counts only with a readable guest configuration under "data".
    utils::http::Parser<V2bConfig> parser = [](const std::string& body) -> std::optional<V2bConfig> {
        auto doc = models::config::parse_strict_json(body);
        // The check for "data" must come before the subscript below, which on a non-const JSON
        // object would insert a null for a missing key. A body such as {"message": "x"} gives
        // nothing.
        if (!doc || !doc->value.is_object() || !doc->value.contains("data")) return std::nullopt;
        // The document and the path "/data" go along so that the reader can look up repeated keys
        // at the right place.
        auto cfg = models::config::read_v2b_config(doc->value["data"], &doc.value(), "/data");
        if (!cfg) return std::nullopt;
        return std::move(cfg).value();
    };
    auto winner = utils::http::fetch_fastest<V2bConfig>(client, urls, options, parser);
    if (winner) {
        // The race knows only the full guest configuration addresses, so the base is cut back out
        // of the winning one. If that fails, the first listed domain stands in.
        std::string best_api = extract_domain_from_url(winner->url).value_or(domains.front());
        CLOG_INFO("Fastest domain: {} ({}ms)", sanitize_url(best_api), winner->elapsed_ms);
        return std::make_pair(std::move(best_api), std::move(winner->value));
    }
    CLOG_WARN("All domain tests failed, using first domain");
    // After a lost race the first domain gets one more, direct request. If this fails too, its own
    // error is replaced by the general network error, unlike in the single-domain case above.
    auto v2b = fetch_v2b_config(client, domains.front(), api_path);
    if (!v2b) return AppError::network_4008();
    return std::make_pair(domains.front(), std::move(v2b).value());
}

}  // namespace corvessa::api::oss
