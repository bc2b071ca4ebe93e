// The core's lifecycle commands and the functions that find its files: the executable, the
// configuration file it runs on, and the controller port and secret written in that file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/command.h"
#include "core/executable.h"
#include "core/manager.h"
#include "core/records.h"
#include "utils/error.h"
#include "utils/yaml.h"

namespace corvessa::state {
struct AppState;
}
namespace corvessa::platform {
class AppHandle;
}

namespace corvessa::commands::core {

using corvessa::core::manager::CoreStatus;

// --- files ---
// The core executable: the one search of the core layer, which the manager's launcher uses too.
using corvessa::core::executable::BinarySearch;
using corvessa::core::executable::find_mihomo_binary;
using corvessa::core::executable::get_mihomo_binary_path;
using corvessa::core::executable::set_exe_path_for_testing;

// "runtime.yaml", else "sub.yaml", else "mihomo/config.yaml" in the data directory.
Result<std::filesystem::path> get_mihomo_config_path();
// The port of "external-controller"; 9090 for any failure.
std::uint16_t read_controller_port_from_config(const std::filesystem::path& path);
// The controller secret of a configuration file: a "secret" text that is not blank; else none.
std::optional<std::string> read_controller_secret_from_config(const std::filesystem::path& path);

// --- commands ---
// Success, or the failure text the front end receives.
template <class T>
using TextResult = std::variant<T, std::string>;

TextResult<CoreStatus> start_core(platform::AppHandle& app, state::AppState& state);
bool wait_api_ready(std::optional<std::uint64_t> timeout_ms);
CoreStatus get_core_status();
std::optional<std::string> get_core_version();
bool check_core_alive();
Status reload_config(bool force);
Result<CoreStatus> restart_core(platform::AppHandle& app, state::AppState& state);
Result<CoreStatus> stop_core(platform::AppHandle& app, state::AppState& state);

// The restart that the background watchers (status poller, network monitor) give a core that
// no longer answers. Only a core that went down by itself is restarted: when it was stopped on
// purpose (stop_core, the exit, the stop half of a restart) the answer is false and nothing is
// restarted, counted or reported. Otherwise `on_crash` runs first (it must not wait), then the
// restart limit is checked and the core restarted on the configuration file it runs on.
Result<bool> restart_core_after_crash(std::uint32_t limit, const std::function<void()>& on_crash);

struct FastestNode {
    std::string name;
    std::optional<std::uint32_t> delay;
    std::string group;
};
void to_json(Json& j, const FastestNode& n);
// The current member of the first url-test group, or nothing.
std::optional<FastestNode> fastest_node_of(const corvessa::core::api::ProxyMap& proxies);
Result<std::optional<FastestNode>> get_fastest_node();

// The configuration text for a core run elsewhere, with a controller address and an
// unprivileged DNS listener; points the manager and the pollers at the address written in it.
struct ConfigContent {
    bool ok = false;
    std::string text;  // the YAML text, or the failure text
};
ConfigContent get_config_content();
// The controller URL and secret a configuration names (defaults "http://127.0.0.1:9090", none).
std::pair<std::string, std::optional<std::string>> sync_api_config_from_yaml(const utils::yaml::Node& doc);

// start_core, stop_core, restart_core, get_core_status, check_core_alive, get_core_version,
// wait_api_ready, reload_config, force_reload_config, get_fastest_node, get_config_content.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::core
