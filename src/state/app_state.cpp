/*
 * Gives the shared state its start values; browser_manager stays null until it is set.
 */
#include "state/app_state.h"

#include "constants.h"

namespace corvessa::state {

AppState::AppState()
    : ui_defaults(InterfaceDefaults{std::string(constants::kVersion), "zh-CN", "system", "#6366f1", false}),
      traffic_stats(TrafficStats{}),
      is_connected(false) {}

}  // namespace corvessa::state
