// The one way other threads hand work to the GTK main thread. Every reply, event and window
// request that starts off the main thread goes through here.
#pragma once

#include <functional>

namespace corvessa::platform {

// Queues `fn` to run once on the main loop's thread (the default GLib main context). Safe from
// any thread; the function is owned by the queue until it has run.
void run_on_main(std::function<void()> fn);

// True on the thread that runs the default main context.
bool on_main_thread();

}  // namespace corvessa::platform
