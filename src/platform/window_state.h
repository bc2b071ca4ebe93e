// Window positions kept between runs in ".window-state.json" (position only: the size, the
// maximized and visible states are never restored).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// The main window's background colour kept between runs in ".window-background" beside the
// positions: the colour the page last reported for its theme, so that the window and its web
// view show it before the page has painted its first frame. Without one, the default theme's.
inline constexpr std::string_view kDefaultWindowBackground = "#1f1418";

// "#rrggbb", six hexadecimal digits, nothing else.
bool is_background_color(std::string_view text);

class WindowBackgroundFile {
public:
    explicit WindowBackgroundFile(std::filesystem::path file) : file_(std::move(file)) {}

    // The stored colour; nullopt when the file is missing or holds anything but one colour.
    std::optional<std::string> load() const;
    // Replaces the file whole (temporary file, then rename). Returns false on failure or for a
    // text that is not a colour.
    bool save(std::string_view color) const;

    const std::filesystem::path& path() const { return file_; }

private:
    std::filesystem::path file_;
};

// <config home>/<identifier>/.window-background, or nullopt without a config home.
std::optional<std::filesystem::path> window_background_path(const std::string& identifier);

}  // namespace corvessa::platform
