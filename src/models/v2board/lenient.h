// Lenient field readers for the panel's loosely typed JSON: a number may arrive as a number or
// as a decimal text, a boolean as true/false, 0/1 or "yes"/"true". None of them fails: an
// unusable value falls back to 0, none, false or a dropped list element.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvessa::models::v2board {

using Json = nlohmann::json;

// Whole text, optional single sign, ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);
// Whole text as a decimal floating-point number (also inf, infinity, nan in any case).
std::optional<double> parse_float_text(std::string_view text);

std::int64_t php_i64(const Json& v);
std::optional<std::int64_t> php_opt_i64(const Json& v);
std::optional<double> php_f64(const Json& v);
bool php_bool(const Json& v);
std::optional<std::vector<std::string>> php_opt_vec_string(const Json& v);
std::optional<std::vector<std::int64_t>> php_opt_vec_i64(const Json& v);

// A JSON number written without fraction or exponent that fits a signed 64-bit value.
std::optional<std::int64_t> whole_i64(const Json& v);

}  // namespace corvessa::models::v2board
