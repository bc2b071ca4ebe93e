// The country table behind node grouping: code, simplified-Chinese name and the keywords that
// identify the country in a node name, in matching priority order.
#pragma once

#include <string_view>
#include <vector>

namespace corvessa::commands::config::country {

struct CountryRow {
    std::string_view code;
    std::string_view name;
    std::vector<std::string_view> keywords;
};

// 108 rows in table order; built once, never changed.
const std::vector<CountryRow>& country_table();

}  // namespace corvessa::commands::config::country
