#include "platform/window_state.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"

namespace corvessa::platform {

std::map<std::string, WindowPosition> WindowStateFile::load() const {
    std::map<std::string, WindowPosition> out;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return out;
    std::stringstream buf;
    buf << in.rdbuf();
    auto doc = nlohmann::json::parse(buf.str(), nullptr, false);
    if (!doc.is_object()) return out;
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
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [label, pos] : positions) doc[label] = {{"x", pos.x}, {"y", pos.y}};
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    auto tmp = file_;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << doc.dump(2);
        if (!out.flush()) return false;
    }
    std::filesystem::rename(tmp, file_, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

std::optional<std::filesystem::path> window_state_path(const std::string& identifier) {
    auto config = xdg_config_home();
    if (!config) return std::nullopt;
    return *config / identifier / ".window-state.json";
}

}  // namespace corvessa::platform
