/*
 * Turns tray menu ids and icon events into showing the main window or requesting exit with code 0;
 * anything unrecognised has no effect beyond a debug line for menu ids.
 */
#include "tray/tray.h"

#include "utils/logger.h"

namespace corvessa::tray {

namespace {
void show_main(platform::Windows& windows, platform::AppHandle& app) {
    // Visibility is announced only after show_and_focus reports success, so listeners hear nothing
    // when it fails.
    if (platform::show_and_focus(windows, platform::kMainWindowLabel))
        platform::emit_window_visibility(app, true);
}
}  // namespace

void handle_menu_event(platform::Windows& windows, platform::AppHandle& app, std::string_view id) {
    if (id == kQuitId) {
        CLOG_INFO("Tray: Quit requested");
        windows.request_exit(0);
    } else if (id == kShowWindowId) {
        show_main(windows, app);
    } else {
        CLOG_DEBUG("Tray: Unknown menu event: {}", id);
    }
}

void handle_icon_event(platform::Windows& windows, platform::AppHandle& app, IconEvent event) {
    if (event == IconEvent::LeftRelease || event == IconEvent::LeftDoubleClick) show_main(windows, app);
}

}  // namespace corvessa::tray
