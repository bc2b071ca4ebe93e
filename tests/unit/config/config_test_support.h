// Shared pieces of the settings tests: an application handle whose user directories live in a
// fresh temporary directory, and a scoped environment variable.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"

namespace corvessa::testing_support {

namespace fs = std::filesystem;

class TempAppHandle : public platform::AppHandle {
public:
    std::string identifier() const override { return "com.core.valdorin"; }
    std::optional<fs::path> user_data_dir() const override { return data_dir; }
    std::optional<fs::path> user_config_dir() const override { return config_dir; }
    std::optional<fs::path> user_cache_dir() const override { return std::nullopt; }
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(events_lock);
        events.emplace_back(std::string(event), payload);
    }
    void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}

    std::optional<fs::path> data_dir;
    std::optional<fs::path> config_dir;
    std::mutex events_lock;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;  // guarded by events_lock
};

// Sets (or unsets, with nullptr) an environment variable for the scope. Tests run one at a time
// in their process, so nothing else reads the environment meanwhile.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// A temporary home with XDG directories and the application handle pointing into it.
class TempAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvessa-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        home_.emplace("HOME", root.c_str());
        xdg_config_.emplace("XDG_CONFIG_HOME", (root / "config").c_str());
        xdg_data_.emplace("XDG_DATA_HOME", (root / "data").c_str());
        lang_.emplace("LANG", "en_US.UTF-8");
        app.config_dir = root / "config";
        app.data_dir = root / "data";
        platform::set_app_handle(&app);
    }
    void TearDown() override {
        platform::set_app_handle(nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path config_dir() const { return root / "config" / "com.core.valdorin"; }
    fs::path data_dir() const { return root / "data" / "com.core.valdorin"; }
    fs::path settings_file() const { return config_dir() / "settings.yaml"; }
    fs::path backup_file() const { return config_dir() / "settings.yaml.bak"; }

    fs::path root;
    TempAppHandle app;

private:
    std::optional<ScopedEnv> home_, xdg_config_, xdg_data_, lang_;
};

}  // namespace corvessa::testing_support
