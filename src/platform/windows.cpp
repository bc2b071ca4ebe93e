#include "platform/windows.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/background_loop.h"

namespace corvessa::platform {

bool show_and_focus(Windows& windows, std::string_view label) {
    if (!windows.has_window(label)) return false;
    (void)windows.show_window(label);
    (void)windows.focus_window(label);
    return true;
}

namespace {
std::atomic<bool> g_main_window_visible{true};
std::mutex g_shown_mu;
std::vector<std::function<void()>> g_shown;
}  // namespace

void on_main_window_shown(std::function<void()> shown) {
    std::lock_guard lock(g_shown_mu);
    g_shown.push_back(std::move(shown));
}

bool main_window_visible() {
    return g_main_window_visible.load();
}

void emit_window_visibility(AppHandle& app, bool visible) {
    if (g_main_window_visible.exchange(visible) != visible && visible) {
        utils::background_loop::nudge();
        std::vector<std::function<void()>> observers;
        {
            std::lock_guard lock(g_shown_mu);
            observers = g_shown;
        }
        for (const auto& shown : observers) shown();
    }
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["visible"] = visible;
    app.emit(kWindowVisibilityEvent, payload);
}

}  // namespace corvessa::platform
