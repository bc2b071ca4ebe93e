#include "platform/windows.h"

#include <nlohmann/json.hpp>

namespace corvessa::platform {

bool show_and_focus(Windows& windows, std::string_view label) {
    if (!windows.has_window(label)) return false;
    (void)windows.show_window(label);
    (void)windows.focus_window(label);
    return true;
}

void emit_window_visibility(AppHandle& app, bool visible) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["visible"] = visible;
    app.emit(kWindowVisibilityEvent, payload);
}

}  // namespace corvessa::platform
