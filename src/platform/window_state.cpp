/*
 * Reads and writes two small files below the config home: a JSON object that maps window labels to
 * positions, and a single line with a colour. Loading checks every value before use, so a bad
 * position costs only its own entry while a bad colour gives no result at all. Both saves end in
 * replace_file, which makes the directory first. The objects hold just a path, so each load reads
 * the disk again.
 */
#include "platform/window_state.h"

#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"
#include "utils/file.h"

namespace corvessa::platform {

namespace {

// Writes a small file whole: a reader sees the old or the new text, never a part.
bool replace_file(const std::filesystem::path& file, std::string_view text) {
    std::error_code ec;
    // The error code is not looked at: without the directory the write below fails, and that gives
    // the false result.
    std::filesystem::create_directories(file.parent_path(), ec);
    return utils::file::write_atomically(file, text) == 0;
}

}  // namespace

std::map<std::string, WindowPosition> WindowStateFile::load() const {
    std::map<std::string, WindowPosition> out;
    const auto read = utils::file::read_whole(file_);
    const auto* text = std::get_if<std::string>(&read);
    if (text == nullptr) return out;
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    // With exceptions off, a syntax error yields a discarded value, which is not an object either,
    // so this one test covers broken JSON and JSON of another type.
    if (!doc.is_object()) return out;
    // Compares in 64 bits before narrowing: 3000000000 is an integer but no int, and 1.5 is no
    // integer; both are refused.
    auto fits = [](const nlohmann::json& v) {
        return v.is_number_integer() && v.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
               v.get<std::int64_t>() <= std::numeric_limits<int>::max();
    };
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const auto& w = it.value();
        if (!w.is_object() || !w.contains("x") || !w.contains("y")) continue;
        if (!fits(w["x"]) || !fits(w["y"])) continue;
        out[it.key()] = WindowPosition{w["x"].get<int>(), w["y"].get<int>()};
    }
    return out;
}

bool WindowStateFile::save(const std::map<std::string, WindowPosition>& positions) const {
    // Starts as an object so that an empty map is written as {} and not as null.
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [label, pos] : positions) doc[label] = {{"x", pos.x}, {"y", pos.y}};
    return replace_file(file_, doc.dump(2));
}

bool is_background_color(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (char c : text.substr(1)) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::optional<std::string> WindowBackgroundFile::load() const {
    const auto read = utils::file::read_whole(file_);
    const auto* whole = std::get_if<std::string>(&read);
    if (whole == nullptr) return std::nullopt;
    // Sixteen bytes hold a colour and its line end: "#1f1418" with CR and LF is 9 bytes and trims
    // to 7.
    std::string text = whole->substr(0, 16);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!is_background_color(text)) return std::nullopt;
    return text;
}

bool WindowBackgroundFile::save(std::string_view color) const {
    // Refused before the file is touched, so the colour stored earlier stays.
    if (!is_background_color(color)) return false;
    return replace_file(file_, std::string(color) + "\n");
}

std::optional<std::filesystem::path> window_background_path(const std::string& identifier) {
    auto config = xdg_config_home();
    if (!config) return std::nullopt;
    return *config / identifier / ".window-background";
}

std::optional<std::filesystem::path> window_state_path(const std::string& identifier) {
    auto config = xdg_config_home();
    if (!config) return std::nullopt;
    return *config / identifier / ".window-state.json";
}

}  // namespace corvessa::platform
