/*
 * Keeps one process-wide flag for the main window's visibility and acts on its changes. Background
 * loops and observers are woken only when the flag goes from hidden to shown, while the event is
 * sent on every call, changed or not.
 */
#include "platform/windows.h"

#include <atomic>
#include <utility>

#include <nlohmann/json.hpp>

#include "utils/background_loop.h"
#include "utils/callback_list.h"

namespace corvessa::platform {

bool show_and_focus(Windows& windows, std::string_view label) {
    if (!windows.has_window(label)) return false;
    (void)windows.show_window(label);
    (void)windows.focus_window(label);
    return true;
}

namespace {
std::atomic<bool> g_main_window_visible{true};
utils::CallbackList& shown_observers() {
    static utils::CallbackList* list = new utils::CallbackList();  // lives until exit
    return *list;
}
}  // namespace

void on_main_window_shown(std::function<void()> shown) {
    shown_observers().add(std::move(shown));
}

bool main_window_visible() {
    return g_main_window_visible.load();
}

void emit_window_visibility(AppHandle& app, bool visible) {
    // exchange sets the flag and returns the old value in one atomic step. From the initial true,
    // the calls true, false, true run the observers once, at the last.
    if (g_main_window_visible.exchange(visible) != visible && visible) {
        utils::background_loop::nudge();
        shown_observers().run();
    }
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["visible"] = visible;
    app.emit(kWindowVisibilityEvent, payload);
}

}  // namespace corvessa::platform
