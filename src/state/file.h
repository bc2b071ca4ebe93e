// The instance-state record kept in the application-data file (under "state"): times, the
// creating process, recorded system modifications and a free map of text metadata, and the
// facade through which other modules read and write metadata entries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"
#include "utils/time.h"

namespace corvessa::state::file {

using utils::time::SystemTime;

// One of the five named kinds, or `custom` with a text ({"custom": "..."} in JSON).
struct ModificationType {
    enum class Kind : std::uint8_t {
        SystemProxy,
        RoutingTable,
        TunInterface,
        DnsSettings,
        FirewallRules,
        Custom
    };
    Kind kind = Kind::SystemProxy;
    std::string custom;  // only for Kind::Custom

    bool operator==(const ModificationType&) const = default;
};

struct ModificationRecord {
    ModificationType modification_type;
    SystemTime timestamp{};
    std::optional<std::string> original_value;
    std::string modified_value;
    std::optional<std::string> description;
    bool restored = false;
    std::optional<SystemTime> restored_at;

    bool operator==(const ModificationRecord&) const = default;
};

struct StateFileContent {
    std::uint32_t version = 1;
    SystemTime created_at{};
    SystemTime updated_at{};
    std::optional<std::uint32_t> pid;
    bool clean_shutdown = false;
    std::vector<ModificationRecord> modifications;
    std::map<std::string, std::string> metadata;

    // Version 1, both times = now (one clock reading), pid = this process.
    static StateFileContent make_default();

    bool operator==(const StateFileContent&) const = default;
};

// JSON form, keys in field order; date-times in UTC with "Z" and as many fraction digits as
// the value needs.
nlohmann::ordered_json to_json(const StateFileContent& content);
// Accepts any key order and any UTC offset, ignores unknown keys. Failure: a text naming the
// field and what was expected. `path` prefixes the field names in messages.
Result<StateFileContent> state_from_json(const nlohmann::ordered_json& value,
                                         std::string_view path = "state");

// Forwards to the shared application-data manager; holds nothing itself.
class StateFileManager {
public:
    std::optional<std::string> get_metadata(std::string_view key) const;
    Status set_metadata(std::string key, std::string value) const;
};

// The one shared instance, created on first use.
StateFileManager& STATE_FILE_MANAGER();

}  // namespace corvessa::state::file
