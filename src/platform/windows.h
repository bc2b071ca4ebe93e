// Window operations that the shell's handlers need, behind a small interface so that the
// handlers run against a fake in tests. Calls happen on the GTK main thread.
#pragma once

#include <functional>
#include <string_view>

#include "platform/app_handle.h"
#include "utils/error.h"

namespace corvessa::platform {

inline constexpr std::string_view kMainWindowLabel = "main";
// Tells the page whether a window of the application is visible ({"visible": bool}).
inline constexpr std::string_view kWindowVisibilityEvent = "window-visibility";

enum class WindowEvent { CloseRequested, FocusGained, FocusLost };

class Windows {
public:
    virtual ~Windows() = default;

    virtual bool has_window(std::string_view label) const = 0;
    virtual Status show_window(std::string_view label) = 0;
    virtual Status hide_window(std::string_view label) = 0;
    virtual Status focus_window(std::string_view label) = 0;
    virtual Result<bool> is_minimized(std::string_view label) = 0;

    // Ends the event loop; the exit event and its clean-up follow. Never refused.
    virtual void request_exit(int code) = 0;
};

// Shows the window, then gives it the input focus; failures are ignored. Returns whether the
// window exists.
bool show_and_focus(Windows& windows, std::string_view label);

// Whether the main window is on screen as far as the window events told (true until one says
// otherwise). Background loops that only serve what the window shows rest while it is not.
bool main_window_visible();

// Records the main window's visibility (nudging resting loops and calling the observers below
// when it shows) and sends "window-visibility" {"visible": visible} to every listener.
void emit_window_visibility(AppHandle& app, bool visible);

// Registers `shown`, called (on the caller's thread of emit_window_visibility) each time the main
// window shows again after being hidden. Registered once at assembly, kept for the process.
void on_main_window_shown(std::function<void()> shown);

}  // namespace corvessa::platform
