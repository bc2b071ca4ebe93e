#include "platform/gtk/main_thread.h"

#include <glib.h>

namespace corvessa::platform {

namespace {
gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}
void destroy(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}
}  // namespace

void run_on_main(std::function<void()> fn) {
    auto* owned = new std::function<void()>(std::move(fn));
    // Default priority, not idle: replies must not wait behind redraws and layout.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, owned, destroy);
}

bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

}  // namespace corvessa::platform
