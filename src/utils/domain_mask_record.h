// The operator's custom-domain record, as the object-storage document carries it: whether the
// mask is on, the name whose addresses are used (`ip_domain`) and the custom domain itself.
// Defined with the mask that consumes it so that the mask needs nothing from the layers above.
#pragma once

#include <string>

namespace corvessa::utils::domain_mask {

struct CustDomain {
    bool status = false;
    std::string ip_domain;
    std::string domain;
    bool open_not_safe = false;
    bool operator==(const CustDomain&) const = default;
};

}  // namespace corvessa::utils::domain_mask
