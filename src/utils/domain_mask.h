// The domain mask: while it is on, requests for the operator's custom domain connect to the
// addresses of a second name (`ip_domain`) while the URL, the TLS name, the certificate check
// and the Host header keep the custom domain. Only name resolution is redirected.
//
// `build_http_client` is the one builder of the clients that talk to the panel; a client takes
// its copy of the mask when it is built.
#pragma once

#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/domain_mask_record.h"
#include "utils/error.h"
#include "utils/http.h"

namespace corvessa::utils::domain_mask {

struct DomainMaskRuntime {
    CustDomain cust_domain;
    std::string target_domain;                 // URL whose host is masked
    std::optional<std::string> host_override;  // Host header of masked clients
    std::vector<std::string> cached_addrs;     // addresses last resolved for ip_domain
    std::chrono::steady_clock::time_point cached_at;
};

struct DomainMaskSlot {
    mutable std::shared_mutex mutex;
    std::optional<DomainMaskRuntime> mask;  // guarded by mutex; absent = no mask
};
DomainMaskSlot& DOMAIN_MASK_RUNTIME();

inline constexpr std::chrono::seconds kAddressCacheLifetime{300};

// Switches the mask on (or off for a record whose status is false). Failure (5001): "Invalid
// cust_domain: empty domain/ip_domain" or "Invalid target_domain: must be http/https"; the
// previous mask then stays.
Status set_domain_mask_config_with_target(CustDomain cust_domain, std::string target_domain,
                                          std::optional<std::string> host_override);
void clear_domain_mask_config();

// Trailing dots removed, ASCII letters lowered.
std::string normalize_host(std::string_view host);
// The system resolver's addresses for a name (IP texts, in its order), or its error.
Result<std::vector<std::string>> resolve_default(std::string_view name);

// The name-resolution hook of masked clients. It reads the current mask on every lookup.
class DomainMaskResolver {
public:
    Result<std::vector<std::string>> resolve(std::string_view name) const;
};

// A client with the time-out on each whole request and the user agent; masked while a mask is
// on. Failure (4003): `ip_domain` cannot be resolved or resolves to nothing.
Result<http::Client> build_http_client(std::chrono::milliseconds timeout, std::string_view user_agent);

}  // namespace corvessa::utils::domain_mask
