#include "lib/setup.h"

#include <cstdio>

#include "constants.h"
#include "lib/startup.h"
#include "tray/tray.h"
#include "utils/logger.h"

namespace corvessa::lib {

std::filesystem::path log_dir(const platform::AppHandle& app) {
    auto data = app.user_data_dir();
    if (!data) return std::filesystem::path("logs");
    return *data / app.identifier() / "logs";
}

void setup(platform::Application& app) {
    platform::set_app_handle(&app);

    auto dir = log_dir(app);
    std::fprintf(stderr, "Logger initialized, log_dir: \"%s\"\n", dir.string().c_str());
    utils::logger::LoggerConfig cfg;
    cfg.level = utils::logger::Level::Info;
    cfg.log_dir = dir;
    cfg.console = false;
    cfg.encrypt = true;
    if (auto st = utils::logger::init_logger(cfg); !st.ok()) {
        std::fprintf(stderr, "Failed to initialize logger: %s\n", st.error().display().c_str());
    }

    CLOG_INFO("{} starting...", constants::display_name());
    CLOG_INFO("Global AppHandle initialized");

    run_startup_repairs();

    start_startup_tasks(StartupStage::BeforeTray, app);

    if (auto st = tray::init_tray(app, app); !st.ok()) {
        CLOG_ERROR("Failed to initialize system tray: {}", st.error().display());
    }

    if (app.has_window(platform::kMainWindowLabel)) {
        (void)app.show_window(platform::kMainWindowLabel);
        (void)app.focus_window(platform::kMainWindowLabel);
        CLOG_INFO("Main window shown");
    }

    start_startup_tasks(StartupStage::AfterWindow, app);
}

}  // namespace corvessa::lib
