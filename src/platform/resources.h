// The resources compiled into the program (the front end's built files and the tray icon),
// reached through GResource paths under /com/core/valdorin/.
#pragma once

namespace corvessa::platform {

// Registers the compiled-in resource bundle with GIO; idempotent and thread-safe.
void register_resources();

inline constexpr const char* kFrontendResourceRoot = "/com/core/valdorin/frontend";

}  // namespace corvessa::platform
