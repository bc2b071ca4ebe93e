// The restart policy of the watchers that notice a dead core (the status poller and the network
// monitor): the command layer's restart after a crash and, for the monitor, its switch-on of the
// system proxy. Installed once by the assembly before anything starts watching.
#pragma once

namespace corvessa::lib {

void install_restart_policies();

}  // namespace corvessa::lib
