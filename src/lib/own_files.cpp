#include "lib/own_files.h"

#include "config/settings.h"
#include "utils/file.h"
#include "utils/logger.h"

namespace corvessa::lib {

namespace fs = std::filesystem;

void make_own_directories_private(const fs::path& log_dir) {
    // The data directory holds the subscription, the core's runtime configuration (every node's
    // credentials) and the stored sign-in; the logs tell what the user did. Failures are left to
    // the writers that follow, which report their own.
    if (auto data = config::settings::get_data_dir(); data.ok()) (void)utils::file::make_private_dir(*data);
    (void)utils::file::make_private_dir(log_dir);
}

void remove_stray_temporaries() {
    std::vector<fs::path> dirs;
    if (auto data = config::settings::get_data_dir(); data.ok()) {
        dirs.push_back(*data);
        dirs.push_back(*data / "mihomo");
    }
    if (auto config = config::settings::get_config_dir(); config.ok()) dirs.push_back(*config);
    for (const auto& dir : dirs) {
        for (const auto& stray : utils::file::remove_stray_temporaries(dir))
            CLOG_INFO("Removed a temporary file left by an interrupted write: {}", stray.string());
    }
}

}  // namespace corvessa::lib
