// The secret that guards the core's controller. Without one any local program could read the
// core's configuration (every node's password) and steer it. Created once from the system's
// random source and kept in the instance-state metadata of the application-data file (scrambled,
// owner-only); the runtime configuration hands it to the core and every controller client sends
// it. It is never logged.
#pragma once

#include <string>

#include "utils/error.h"

namespace corvessa::state::controller_secret {

// The metadata key it is stored under.
inline constexpr const char* kMetadataKey = "controller_secret";

// The stored secret, or a new one (64 hexadecimal digits from 32 random bytes) that is stored
// first. A secret that cannot be stored is still used for this run (with a warning); only a
// failing random source is an error.
Result<std::string> controller_secret();

}  // namespace corvessa::state::controller_secret
