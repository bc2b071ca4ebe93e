// What a gateway tells about its site (the same settings the object-storage document carries)
// and the choice of the fastest custom domain for the domain mask.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/config.h"
#include "utils/error.h"
#include "utils/http.h"

namespace corvessa::api::gateway {

struct GatewayCustDomainItem {
    std::string ip_domain;
    std::string domain;
    bool operator==(const GatewayCustDomainItem&) const = default;
};

struct GatewayCustDomain {
    std::vector<GatewayCustDomainItem> domains;
    bool status = false;
    bool open_not_safe = false;
    bool operator==(const GatewayCustDomain&) const = default;
};

struct GatewaySiteConfig {
    std::optional<models::config::VantrelVersion> version;
    std::optional<std::string> notes;
    std::optional<std::string> invite_code;
    std::optional<GatewayCustDomain> cust_domain;
    std::optional<models::config::UiControl> ui_control;  // "ui_control" or "uiControl"
    std::optional<std::string> download;
    std::optional<std::string> crisp_id;
    std::string api_path = "api/v1";
    bool operator==(const GatewaySiteConfig&) const = default;
};

// One JSON object; other keys ignored, a repeated key refused ("duplicate field `k`"), null for
// an optional field is absent, a null "api_path" is refused. "cust_domain" flags must be JSON
// booleans; "ui_control" flags are read leniently.
Result<GatewaySiteConfig> read_gateway_site_config(std::string_view text);

// The site's settings in the object-storage record's shape, for the discovery answer.
models::config::OssConfig to_oss_config(const GatewaySiteConfig& site);

// Whether the body is exactly one JSON value (white space around it allowed).
bool is_complete_json(const std::string& body);

// Settings of the custom-domain race.
struct SelectionOptions {
    utils::http::Client client;
    utils::http::Millis timeout{5000};
    std::size_t group_size = 3;
    bool benchmark = false;
};

// The candidate whose guest configuration (build_guest_config_url of its domain and the API
// path) first gives a JSON answer; nothing for an empty list or when none answers.
std::optional<GatewayCustDomainItem> select_fastest_cust_domain(
    const std::vector<GatewayCustDomainItem>& items, std::string_view api_path,
    const SelectionOptions& options);
std::optional<models::config::CustDomain> select_fastest_cust_domain_from_list(
    const std::vector<models::config::CustDomain>& items, std::string_view api_path,
    const SelectionOptions& options);

}  // namespace corvessa::api::gateway
