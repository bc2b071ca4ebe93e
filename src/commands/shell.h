// The commands the application shell answers itself: version, sign-in layout variant, live
// event names, connection flag and traffic statistics.
#pragma once

#include <vector>

#include "commands/command.h"

namespace corvessa::commands::shell {

std::vector<CommandRow> rows();

}  // namespace corvessa::commands::shell
