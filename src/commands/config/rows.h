// Command rows of the settings area, one function per file; the dispatch table lists them.
#pragma once

#include <vector>

#include "commands/command.h"

namespace corvessa::commands::config::settings {
std::vector<CommandRow> rows();  // the eight settings and window-state commands
}
namespace corvessa::commands::config::directories {
std::vector<CommandRow> rows();  // get_app_paths and the three directory openers
}
namespace corvessa::commands::config::update {
std::vector<CommandRow> rows();  // check_app_update
}
namespace corvessa::commands::config::country {
std::vector<CommandRow> rows();  // get_nodes_grouped_by_country
}
