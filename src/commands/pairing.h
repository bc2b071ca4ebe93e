// The television pairing commands: start, stop, status and poll of the pairing service, and the
// LAN scan for a television. Their failures are plain simplified-Chinese texts.
#pragma once

#include <vector>

#include "commands/command.h"

namespace corvessa::commands::pairing {

// start_pairing_service, stop_pairing_service, get_pairing_status, poll_pairing_result,
// scan_for_tv.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::pairing
