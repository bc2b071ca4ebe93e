// The application's command table: the rows of every command area, in one list.
#pragma once

#include <vector>

#include "commands/command.h"

namespace corvessa::lib {

std::vector<commands::CommandRow> command_table();

}  // namespace corvessa::lib
