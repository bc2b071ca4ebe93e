// The user's custom rules ("custom_rules.json": rules put before and after the subscription's
// own, and patterns that suppress subscription rules) and the rule and configuration-info
// commands.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "commands/command.h"
#include "core/records.h"

namespace corvessa::commands::config::rules {

struct CustomRules {
    std::vector<std::string> prepend;
    std::vector<std::string> append;
    std::vector<std::string> remove;  // JSON key "delete"
    bool operator==(const CustomRules&) const = default;
};
void to_json(Json& j, const CustomRules& r);
// "prepend" and "append" required, "delete" optional; other keys ignored; a key given twice, or
// a value that is not an array of strings, fails with the reader's message.
std::variant<CustomRules, std::string> custom_rules_from_json_text(std::string_view text);
std::variant<CustomRules, std::string> custom_rules_from_json(const Json& j);

template <class T>
using TextResult = std::variant<T, std::string>;

// Failures are ready JSON error strings.
TextResult<std::filesystem::path> get_custom_rules_path();
TextResult<std::filesystem::path> get_runtime_config_path();
TextResult<CustomRules> get_custom_rules();
TextResult<std::vector<corvessa::core::api::Rule>> get_rules();
TextResult<Json> get_rule_stats();
std::optional<std::string> save_custom_rules(const CustomRules& rules);
std::optional<std::string> reset_custom_rules();
TextResult<Json> get_current_config_info();

// get_rules, get_rule_stats, get_custom_rules, save_custom_rules, reset_custom_rules,
// get_current_config_info.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::config::rules
