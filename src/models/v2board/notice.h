// A panel notice (announcement).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/v2board/record.h"

namespace corvessa::models::v2board::notice {

struct Notice {
    std::int64_t id = 0;  // required
    std::string title;    // required
    std::string content;  // required
    // Absent tags and an empty list are different states, and equality tells them apart.
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> img_url;
    bool show = false;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const Notice&) const = default;
};

// Writes into ordered_json, so the output keeps the order in which the keys are added.
void to_json(nlohmann::ordered_json& j, const Notice& n);

}  // namespace corvessa::models::v2board::notice

namespace corvessa::models::v2board::record {
// Must be seen before Codec is first used for a Notice, which including this header ensures.
template <>
struct Codec<notice::Notice> {
    static notice::Notice read(const Json& v);
};
}  // namespace corvessa::models::v2board::record
