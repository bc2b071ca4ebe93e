// The gateway road of the start-up discovery, taken instead of the object-storage road when the
// brand turns the platform gateway on: the TXT gateway configuration, the first gateway that
// answers with its site configuration, the domain mask from the custom domains, and the guest
// configuration read through the gateway.
#pragma once

#include <string>
#include <vector>

#include "commands/command.h"
#include "utils/error.h"

namespace corvessa::commands::config::oss {

// The brand's TXT record names, in order.
std::vector<std::string> gateway_txt_names();

// Same answer as the object-storage road. Failures (3003): "E_GATEWAY_SITE" when no gateway
// gives a site configuration, "E_V2B_CONFIG" when the guest configuration cannot be read.
Result<Json> init_via_gateway();

}  // namespace corvessa::commands::config::oss
