// The log events written while it lives: a log file in a temporary directory at a configured
// level (debug unless told), read back as JSON lines.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "utils/logger.h"

namespace corvessa::pairing_testing {

class LogLines {
public:
    explicit LogLines(utils::logger::Level level = utils::logger::Level::Debug) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvessa-pairlog-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        utils::logger::detail::reset_for_testing();
        utils::logger::LoggerConfig cfg;
        cfg.level = level;
        cfg.log_dir = dir_;
        EXPECT_TRUE(utils::logger::init_logger(cfg).ok());
    }
    ~LogLines() {
        utils::logger::detail::reset_for_testing();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<nlohmann::json> all() const {
        std::vector<nlohmann::json> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            auto lines = utils::logger::read_log_file(entry.path());
            if (!lines.ok()) continue;
            for (const auto& line : *lines) {
                auto j = nlohmann::json::parse(line, nullptr, false);
                if (j.is_object()) out.push_back(std::move(j));
            }
        }
        return out;
    }
    // "LEVEL target: message" of every line but the logger's own first one.
    std::vector<std::string> summary() const {
        std::vector<std::string> out;
        for (auto& j : all()) {
            const std::string msg = j["fields"].value("message", "");
            if (msg == "Logger initialized") continue;
            out.push_back(j.value("level", "") + " " + j.value("target", "") + ": " + msg);
        }
        return out;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace corvessa::pairing_testing
