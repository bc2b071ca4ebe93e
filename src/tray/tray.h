// The tray icon: "显示窗口" brings the main window back, "退出" ends the program through the
// exit clean-up. The icon is an AppIndicator loaded at run time; without one (or without a
// tray host) the program runs on without a tray.
#pragma once

#include <string_view>

#include "platform/app_handle.h"
#include "platform/windows.h"
#include "utils/error.h"

namespace corvessa::tray {

inline constexpr std::string_view kShowWindowId = "show_window";
inline constexpr std::string_view kQuitId = "quit";

enum class IconEvent {
    LeftPress,
    LeftRelease,  // a left click, reported when the button comes up
    LeftDoubleClick,
    OtherButton,
    PointerEnter,
    PointerMove,
    PointerLeave,
};

void handle_menu_event(platform::Windows& windows, platform::AppHandle& app, std::string_view id);
void handle_icon_event(platform::Windows& windows, platform::AppHandle& app, IconEvent event);

// Builds the tray icon and its menu (GTK main thread). The icon lives as long as the process.
Status init_tray(platform::Windows& windows, platform::AppHandle& app);

}  // namespace corvessa::tray
