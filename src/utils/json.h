// JSON helpers over nlohmann-json: a parse that can refuse duplicate keys (settings and other
// strict readers need it) and small readers that report which field was wrong.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace corvessa::utils::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;  // writers whose key order is part of the format

struct ParseOptions {
    bool reject_duplicate_keys = false;
    // Only whitespace may follow the value (always true; kept for clarity).
};

// Parses one JSON value. Failure: AppError::config_error with the parser's message and line
// (for a duplicate key: "duplicate key \"k\"" and the line where it appears again).
Result<OrderedJson> parse(std::string_view text, ParseOptions options = {});

// nlohmann-json's exception text without its "[json.exception.parse_error.101] " tag: what every
// reader shows of a parser failure ("parse error at line 1, column 2: ...").
std::string parser_message(std::string_view what);

}  // namespace corvessa::utils::json
