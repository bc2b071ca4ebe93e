// How a core that went down by itself is brought back. Choosing the configuration it restarts on
// and counting the restarts belong to the command layer; the watchers that notice a dead core
// (the status poller, the network monitor) sit below it, so the assembly hands them this policy
// instead of letting them reach up for it.
#pragma once

#include <cstdint>
#include <functional>

#include "utils/error.h"

namespace corvessa::core::restart_policy {

// Restarts the core only when it went down by itself and fewer than `limit` restarts were made,
// calling `on_crash` first; false, with nothing done, for a core that was stopped on purpose.
using RestartAfterCrash =
    std::function<Result<bool>(std::uint32_t limit, const std::function<void()>& on_crash)>;

}  // namespace corvessa::core::restart_policy
