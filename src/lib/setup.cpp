#include "lib/setup.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "api/cache.h"
#include "constants.h"
#include "lib/own_files.h"
#include "lib/startup.h"
#include "tray/tray.h"
#include "utils/logger.h"

namespace corvessa::lib {

std::filesystem::path log_dir(const platform::AppHandle& app) {
    auto data = app.user_data_dir();
    if (!data) return std::filesystem::path("logs");
    return *data / app.identifier() / "logs";
}

namespace {

// Real-app tests cannot wait minutes for the user refresh; they shorten its period through this
// variable (whole milliseconds, 100 to 600000). Every normal run leaves it unset: 60 s.
constexpr const char* kTestRefreshPeriodVar = "CORVESSA_TEST_USER_REFRESH_MS";

void apply_test_refresh_period() {
    const char* raw = std::getenv(kTestRefreshPeriodVar);
    if (raw == nullptr || *raw == '\0') return;
    std::string_view text(raw);
    long long ms = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec != std::errc() || end != text.data() + text.size() || ms < 100 || ms > 600000) {
        CLOG_WARN("Ignoring {}={}: not a period in milliseconds from 100 to 600000", kTestRefreshPeriodVar,
                  text);
        return;
    }
    api::cache::REFRESH_TASK().set_period(std::chrono::milliseconds(ms));
    CLOG_WARN("User refresh period set to {}ms by {}", ms, kTestRefreshPeriodVar);
}

}  // namespace

void start(platform::Application& app) {
    platform::set_app_handle(&app);

    auto dir = log_dir(app);
    make_own_directories_private(dir);  // before the logger writes its first file there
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
    apply_test_refresh_period();
    // Before any task writes its files: a temporary of an interrupted write is removed, not one
    // being written.
    remove_stray_temporaries();

    // The panel's address takes the longest to find (it waits for the slowest listed domain):
    // it is looked for while the window and its page start.
    start_startup_tasks(StartupStage::LoggingUp, app);
}

void setup(platform::Application& app) {
    // The repairs wait until the window's page is loading, so that they do not delay it.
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
