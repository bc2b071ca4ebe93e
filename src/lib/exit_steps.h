// The program's exit sequence: which loops stop first and what is cleaned up after them.
#pragma once

namespace corvessa::lib {

// Registers, in order: the stops of the proxy guard, the network monitor, the event pollers and
// the user refresh; clearing the desktop proxy; stopping the core. Calling it again changes
// nothing.
void register_exit_steps();

}  // namespace corvessa::lib
