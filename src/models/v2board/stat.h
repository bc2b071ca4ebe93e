// One line of the daily traffic log.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "models/v2board/record.h"

namespace corvessa::models::v2board::stat {

// No field is required. "u" and "d" are the record's own keys; "log_at" is read as "record_at".
struct TrafficLog {
    std::optional<std::int64_t> id;
    std::int64_t user_id = 0;
    std::int64_t u = 0;
    std::int64_t d = 0;
    std::optional<std::int64_t> node_id;
    std::optional<double> rate;  // a non-finite value is written as null
    std::optional<double> server_rate;
    std::int64_t record_at = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const TrafficLog&) const = default;
};

void to_json(nlohmann::ordered_json& j, const TrafficLog& t);

}  // namespace corvessa::models::v2board::stat

namespace corvessa::models::v2board::record {
template <>
struct Codec<stat::TrafficLog> {
    static stat::TrafficLog read(const Json& v);
};
}  // namespace corvessa::models::v2board::record
