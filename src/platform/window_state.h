// Window positions kept between runs in ".window-state.json" (position only: the size, the
// maximized and visible states are never restored).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace corvessa::platform {

struct WindowPosition {
    int x = 0;
    int y = 0;
    bool operator==(const WindowPosition&) const = default;
};

class WindowStateFile {
public:
    explicit WindowStateFile(std::filesystem::path file) : file_(std::move(file)) {}

    // Reads the file; a missing or damaged file gives no positions.
    std::map<std::string, WindowPosition> load() const;
    // Writes all positions whole (temporary file, then rename). Returns false on failure.
    bool save(const std::map<std::string, WindowPosition>& positions) const;

    const std::filesystem::path& path() const { return file_; }

private:
    std::filesystem::path file_;
};

// <config home>/<identifier>/.window-state.json, or nullopt without a config home.
std::optional<std::filesystem::path> window_state_path(const std::string& identifier);

}  // namespace corvessa::platform
