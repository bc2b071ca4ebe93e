// What the shell does on window events, a second launch and a termination signal: the main
// window hides to the tray instead of closing, and the page learns about visibility through
// "window-visibility".
#pragma once

#include <string_view>

#include "platform/app_handle.h"
#include "platform/windows.h"

namespace corvessa::lib {

// Returns true when a requested close must be prevented (the main window hides instead).
bool on_window_event(platform::Windows& windows, platform::AppHandle& app, std::string_view label,
                     platform::WindowEvent event);

// A second launch: show and focus the main window, nothing else.
void on_second_instance(platform::Windows& windows);

// SIGTERM/SIGINT: the same road as the tray's quit, so the exit clean-up runs.
void on_terminate_signal(platform::Windows& windows, int signo);

}  // namespace corvessa::lib
