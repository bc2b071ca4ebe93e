// The gateway configuration published in DNS TXT records: custom domains for the domain mask
// and gateway base URLs. Each record is Base64 of a JSON text; the records of one name are
// raced over the resolver table (the first resolver with a usable configuration wins, 8 seconds
// at most), and a non-empty result is kept for 300 seconds in the application-data metadata.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/gateway_dns.h"
#include "models/config.h"
#include "utils/error.h"

namespace corvessa::api::gateway {

struct TxtGatewayConfig {
    std::vector<models::config::CustDomain> cust_domains;  // status on, domain and ip_domain set
    std::vector<std::string> platform_gateway_urls;        // trimmed, non-empty
    bool empty() const { return cust_domains.empty() && platform_gateway_urls.empty(); }
    bool operator==(const TxtGatewayConfig&) const = default;
};

inline constexpr std::chrono::seconds kTxtCacheLifetime{300};
inline constexpr std::chrono::seconds kTxtRaceTimeout{8};

// Metadata keys: the lower-cased display name followed by these.
std::string txt_config_key();  // "..._txt_gateway_config"
std::string txt_time_key();    // "..._txt_cache_time"

// Every valid record's custom domains and gateway URLs, in record order; an invalid record is
// logged and skipped. Never fails.
TxtGatewayConfig parse_txt_records(std::string_view label, const std::vector<TxtRecord>& records);

// The cache form: {"cust_domains": [...], "platform_gateway_urls": [...]}; reading requires
// both keys.
std::string write_txt_config(const TxtGatewayConfig& config);
Result<TxtGatewayConfig> read_txt_config(std::string_view text);

std::optional<TxtGatewayConfig> load_txt_config_from_cache();
Status save_txt_config_to_cache(const TxtGatewayConfig& config);

// The resolver race for one name; empty when no resolver gives a usable configuration.
TxtGatewayConfig fetch_txt_gateway_config(std::string_view name);
// A fresh cache, else the names in order until one gives a configuration (which is cached).
TxtGatewayConfig fetch_txt_gateway_config_cached(const std::vector<std::string>& names);

}  // namespace corvessa::api::gateway
