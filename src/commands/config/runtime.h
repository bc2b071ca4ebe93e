// The configuration the core runs on, "runtime.yaml", built from the stored subscription
// "sub.yaml" with the user's settings, custom rules, a fixed DNS block and free local ports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "config/settings_record.h"
#include "utils/yaml.h"

namespace corvessa::commands::config::runtime {

// Rebuilds "runtime.yaml". Success: nullopt. Failure: the JSON error string the callers pass on
// unchanged. The file is replaced whole (a temporary file, then a rename), so the core never
// reads half of it, whatever runs at the same time.
std::optional<std::string> generate_runtime_config();

// The document edits, one per step (applied only when the document is a mapping).
utils::yaml::Node build_tun_mapping(const corvessa::config::settings::TunSettings& tun);
utils::yaml::Node build_dns_mapping(bool ipv6);
void apply_dns_override_to_yaml(utils::yaml::Node& doc, bool ipv6);
void inject_proxy_server_dns(utils::yaml::Node& doc);
void apply_rule_edits(utils::yaml::Node& doc, const std::vector<std::string>& prepend,
                      const std::vector<std::string>& append, const std::vector<std::string>& remove);

// Removal that moves the mapping's last entry into the removed key's place.
bool swap_remove(utils::yaml::Node& mapping, std::string_view key);

// The whole transformation of a parsed subscription, without files: settings, custom rules,
// whether the core is alive (then the ports are kept without probing), and the controller
// secret, which takes the place of any "secret" the subscription brings.
struct RuntimeInputs {
    corvessa::config::settings::UserSettings settings;
    std::vector<std::string> prepend, append, remove;
    bool core_alive = false;
    std::optional<std::string> controller_secret;
};
void transform_document(utils::yaml::Node& doc, const RuntimeInputs& in);

}  // namespace corvessa::commands::config::runtime
