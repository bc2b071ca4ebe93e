/*
 * Builds the program's command table by calling the rows function of each area listed in kAreas
 * and joining the results into one vector. The order of kAreas is the order of the rows in the
 * table. A new area needs both its header here and an entry in that array; without the entry its
 * commands do not appear in the table.
 */
#include "lib/command_table.h"

#include "commands/auth/rows.h"
#include "commands/auth/session_rows.h"
#include "commands/browser.h"
#include "commands/config/oss.h"
#include "commands/config/rows.h"
#include "commands/config/rules.h"
#include "commands/connection.h"
#include "commands/core.h"
#include "commands/events.h"
#include "commands/mobile.h"
#include "commands/pairing.h"
#include "commands/proxy.h"
#include "commands/shell.h"
#include "commands/system/proxy.h"
#include "commands/system/proxy_mode.h"
#include "commands/system/service.h"
#include "commands/system/tun.h"

// After the other system areas: inside commands::system, `platform` then names this area,
// not the application layer those headers mean.
#include "commands/system/diagnostics.h"
#include "commands/system/ip.h"
#include "commands/system/platform.h"

namespace corvessa::lib {

namespace {
using AreaRows = std::vector<commands::CommandRow> (*)();

// One line per command area; each area file owns its rows.
constexpr AreaRows kAreas[] = {
    &commands::auth::account::rows,
    &commands::auth::session::rows,
    &commands::shell::rows,
    &commands::browser::rows,
    &commands::config::settings::rows,
    &commands::config::directories::rows,
    &commands::config::update::rows,
    &commands::config::country::rows,
    &commands::core::rows,
    &commands::config::rules::rows,
    &commands::config::oss::rows,
    &commands::system::proxy::rows,
    &commands::system::proxy_mode::rows,
    &commands::system::platform::rows,
    &commands::system::diagnostics::rows,
    &commands::system::ip::rows,
    &commands::system::service::rows,
    &commands::system::tun::rows,
    &commands::proxy::rows,
    &commands::connection::rows,
    &commands::events::rows,
    &commands::mobile::rows,
    &commands::pairing::rows,
};
}  // namespace

// The table is built anew on each call and belongs to the caller. Rows are joined as they come,
// with no check for duplicates.
std::vector<commands::CommandRow> command_table() {
    std::vector<commands::CommandRow> all;
    for (AreaRows area : kAreas) {
        // Kept in a local because both iterators below must come from the same vector, and its
        // rows can then be moved out instead of copied.
        auto rows = area();
        all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return all;
}

}  // namespace corvessa::lib
