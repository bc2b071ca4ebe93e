// The tray icon through libayatana-appindicator3 (or the older libappindicator3), loaded with
// dlopen so that the program starts on desktops that have neither.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "constants.h"
#include "platform/resources.h"
#include "tray/tray.h"
#include "utils/logger.h"

namespace corvessa::tray {

namespace {

constexpr const char* kIconResource = "/com/core/valdorin/tray/tray-icon.png";
constexpr const char* kIconName = "valdorin-tray";

// The few entry points we use; both libraries export the same names.
struct IndicatorApi {
    using NewWithPath = void* (*)(const char*, const char*, int, const char*);
    using SetStatus = void (*)(void*, int);
    using SetMenu = void (*)(void*, GtkMenu*);
    using SetTitle = void (*)(void*, const char*);
    using SetSecondary = void (*)(void*, GtkWidget*);
    NewWithPath new_with_path = nullptr;
    SetStatus set_status = nullptr;
    SetMenu set_menu = nullptr;
    SetTitle set_title = nullptr;
    SetSecondary set_secondary_activate_target = nullptr;
};
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

Result<IndicatorApi> load_api() {
    void* lib = nullptr;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
        lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (lib) break;
    }
    if (!lib)
        return AppError::internal("no AppIndicator library (libayatana-appindicator3 or libappindicator3)");
    IndicatorApi api;
    api.new_with_path =
        reinterpret_cast<IndicatorApi::NewWithPath>(dlsym(lib, "app_indicator_new_with_path"));
    api.set_status = reinterpret_cast<IndicatorApi::SetStatus>(dlsym(lib, "app_indicator_set_status"));
    api.set_menu = reinterpret_cast<IndicatorApi::SetMenu>(dlsym(lib, "app_indicator_set_menu"));
    api.set_title = reinterpret_cast<IndicatorApi::SetTitle>(dlsym(lib, "app_indicator_set_title"));
    api.set_secondary_activate_target = reinterpret_cast<IndicatorApi::SetSecondary>(
        dlsym(lib, "app_indicator_set_secondary_activate_target"));
    if (!api.new_with_path || !api.set_status || !api.set_menu) {
        return AppError::internal("the AppIndicator library lacks app_indicator_new_with_path");
    }
    return api;  // the library stays loaded for the life of the process
}

// AppIndicator takes icons by name from a theme directory: write the compiled-in image there
// as it is (already a PNG; no re-encoding on the start-up path).
Result<std::string> write_icon(GBytes* png) {
    std::filesystem::path dir =
        std::filesystem::path(g_get_user_runtime_dir()) / constants::app_identifier() / "tray";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return AppError::from_io(ec);
    GError* err = nullptr;
    std::string file = (dir / (std::string(kIconName) + ".png")).string();
    gsize size = 0;
    const auto* data = static_cast<const gchar*>(g_bytes_get_data(png, &size));
    if (!g_file_set_contents(file.c_str(), data, static_cast<gssize>(size), &err)) {
        std::string msg = err ? err->message : "cannot write the tray icon";
        g_clear_error(&err);
        return AppError::internal(msg);
    }
    return dir.string();
}

struct MenuContext {
    platform::Windows* windows;
    platform::AppHandle* app;
    std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* ctx = static_cast<MenuContext*>(data);
    handle_menu_event(*ctx->windows, *ctx->app, ctx->id);
}

GtkWidget* add_item(GtkWidget* menu, const char* label, std::string_view id, platform::Windows& windows,
                    platform::AppHandle& app) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    auto* ctx = new MenuContext{&windows, &app, std::string(id)};
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_item_activate), ctx,
        [](gpointer d, GClosure*) { delete static_cast<MenuContext*>(d); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

}  // namespace

Status init_tray(platform::Windows& windows, platform::AppHandle& app) {
    CLOG_INFO("Initializing system tray...");

    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show_item = add_item(menu, "显示窗口", kShowWindowId, windows, app);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    add_item(menu, "退出", kQuitId, windows, app);
    gtk_widget_show_all(menu);
    g_object_ref_sink(menu);  // kept for the life of the process

    platform::register_resources();
    GBytes* png = g_resources_lookup_data(kIconResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    GdkPixbuf* pixbuf = nullptr;
    if (png) {
        GInputStream* in = g_memory_input_stream_new_from_bytes(png);
        pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
        g_object_unref(in);
    }
    if (!pixbuf) {
        std::fprintf(stderr, "Failed to load tray icon\n");
        std::abort();
    }
    g_object_unref(pixbuf);

    auto api = load_api();
    if (!api.ok()) {
        g_bytes_unref(png);
        return api.error();
    }
    auto theme_dir = write_icon(png);
    g_bytes_unref(png);
    if (!theme_dir.ok()) return theme_dir.error();

    void* indicator = api->new_with_path("main", kIconName, kCategoryApplicationStatus, theme_dir->c_str());
    if (!indicator) return AppError::internal("app_indicator_new_with_path failed");
    api->set_status(indicator, kStatusActive);
    // AppIndicator has no tooltip of its own: hosts show the item's title as its tooltip.
    if (api->set_title) api->set_title(indicator, constants::app_display_name().c_str());
    api->set_menu(indicator, GTK_MENU(menu));
    // Indicators report no left click; the middle click is their one direct activation.
    if (api->set_secondary_activate_target) api->set_secondary_activate_target(indicator, show_item);

    CLOG_INFO("System tray initialized successfully");
    return {};
}

}  // namespace corvessa::tray
