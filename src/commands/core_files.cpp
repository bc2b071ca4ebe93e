// Where the core's files are: the configuration it runs on, and the controller address and
// secret written in that configuration. (The executable search is the core layer's.)
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "commands/core.h"
#include "config/settings.h"
#include "utils/file.h"
#include "utils/logger.h"
#include "utils/port.h"

namespace corvessa::commands::core {

namespace fs = std::filesystem;

namespace {

using utils::file::path_exists;

using utils::file::quoted;

std::optional<utils::yaml::Node> read_yaml(const fs::path& path) {
    auto bytes = corvessa::utils::file::read_whole(path);
    auto* text = std::get_if<std::string>(&bytes);
    if (text == nullptr) return std::nullopt;
    auto doc = utils::yaml::parse(*text);
    if (!doc.ok()) return std::nullopt;
    return std::move(*doc);
}

}  // namespace

Result<fs::path> get_mihomo_config_path() {
    auto dir = corvessa::config::settings::get_data_dir();
    if (!dir.ok()) return std::move(dir).error();
    const fs::path runtime = *dir / "runtime.yaml";
    if (path_exists(runtime)) {
        CLOG_INFO("Using runtime config: {}", quoted(runtime));
        return runtime;
    }
    const fs::path sub = *dir / "sub.yaml";
    if (path_exists(sub)) {
        CLOG_INFO("Using subscription config: {}", quoted(sub));
        return sub;
    }
    return *dir / "mihomo" / "config.yaml";
}

std::uint16_t read_controller_port_from_config(const fs::path& path) {
    auto doc = read_yaml(path);
    if (!doc || !doc->is_mapping()) return 9090;
    const utils::yaml::Node* ctl = doc->find("external-controller");
    if (ctl == nullptr) return 9090;
    auto text = ctl->is_scalar() ? ctl->as_string() : std::nullopt;
    if (!text) return 9090;
    const auto colon = text->rfind(':');
    const std::string part = colon == std::string::npos ? *text : text->substr(colon + 1);
    return utils::port::parse_port(part, true).value_or(9090);
}

std::optional<std::string> read_controller_secret_from_config(const fs::path& path) {
    auto doc = read_yaml(path);
    if (!doc || !doc->is_mapping()) return std::nullopt;
    const utils::yaml::Node* secret = doc->find("secret");
    // The core reads any scalar as the secret text (a plain 123456 included).
    if (secret == nullptr || !secret->is_scalar() || secret->scalar_type() == utils::yaml::ScalarType::Null)
        return std::nullopt;
    std::optional<std::string> text = secret->text();
    // A blank secret means the core checks nothing.
    if (text->find_first_not_of(" \t\r\n\v\f") == std::string::npos) return std::nullopt;
    return text;
}

}  // namespace corvessa::commands::core
