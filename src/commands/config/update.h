// The application update check. No platform entry of the remote version record applies to
// this desktop, so the answer is always "no update".
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "models/config.h"

namespace corvessa::commands::config::update {

using models::config::VantrelVersion;

// Accepts an object of the four keys (each a text, null or absent; others ignored) or an array
// of exactly four such values; anything else is the reader's reason.
std::variant<VantrelVersion, std::string> versions_from_json(const nlohmann::ordered_json& j);

struct UpdateCheckResult {
    bool has_update = false;
    std::optional<std::string> remote_version;
};
void to_json(nlohmann::ordered_json& j, const UpdateCheckResult& r);

UpdateCheckResult check_app_update(const std::string& local_version, const VantrelVersion& versions);

}  // namespace corvessa::commands::config::update
