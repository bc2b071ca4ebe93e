/*
 * Turns window events into visibility notices for the page and decides whether a close goes ahead.
 * Only a close of the main window returns true; every other path returns false and lets the event
 * proceed.
 */
#include "lib/window_events.h"

#include <csignal>

#include "utils/logger.h"

namespace corvessa::lib {

bool on_window_event(platform::Windows& windows, platform::AppHandle& app, std::string_view label,
                     platform::WindowEvent event) {
    switch (event) {
        case platform::WindowEvent::CloseRequested:
            if (label == platform::kMainWindowLabel) {
                (void)windows.hide_window(label);
                platform::emit_window_visibility(app, false);
                CLOG_INFO("Main window hidden to tray ({})", "linux");
                return true;
            }
            CLOG_INFO("Non-main window closing: {}", label);
            return false;
        case platform::WindowEvent::FocusGained:
            platform::emit_window_visibility(app, true);
            return false;
        // Losing focus does not mean hidden: a main window still on screen behind another sends
        // nothing. Only a confirmed minimised state is reported as false, and a failed query
        // leaves the last notice standing.
        case platform::WindowEvent::FocusLost: {
            // Another window (the in-app browser) minimised leaves the main one on screen.
            if (label != platform::kMainWindowLabel) return false;
            auto minimized = windows.is_minimized(label);
            if (minimized.ok() && *minimized) platform::emit_window_visibility(app, false);
            return false;
        }
    }
    return false;
}

void on_second_instance(platform::Windows& windows) {
    (void)platform::show_and_focus(windows, platform::kMainWindowLabel);
}

void on_terminate_signal(platform::Windows& windows, int signo) {
    // A signal other than these two is logged without its name but still requests the exit, with
    // code 0.
    CLOG_INFO("Received {}, quitting", signo == SIGINT ? "SIGINT" : signo == SIGTERM ? "SIGTERM" : "signal");
    windows.request_exit(0);
}

}  // namespace corvessa::lib
