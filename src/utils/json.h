// The one strict JSON reader of the program, over nlohmann-json's event parser. It builds a
// faithful tree (every member in order, repeated keys included; numbers in the form the text
// gave them) from which each reader takes what it needs: nlohmann's value with the last of a
// repeated key winning, optionally with the repeated keys listed, or a refusal of any repeat.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace corvessa::utils::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;  // writers whose key order is part of the format

// One JSON value as the text gave it. Integers keep their sign form (Int for a text with a minus
// sign, "-0" included; UInt otherwise) so an unsigned reader can refuse -1; a fractional number
// keeps its text in `s`.
struct Tree {
    enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string s;  // string value, or the number's text for Float
    std::vector<Tree> items;
    std::vector<std::pair<std::string, Tree>> members;  // repeated keys kept, in text order

    bool is_null() const { return kind == Kind::Null; }
};

struct ParseOptions {
    // Refuse an object that gives a key twice: "duplicate key \"k\"" at the repeat's line.
    bool reject_duplicate_keys = false;
    // Only whitespace may follow the value (always true; kept for clarity).
};

// Parses one JSON value. Failure: AppError::config_error with the parser's message and line
// (for a refused repeated key: "duplicate key \"k\"" and the line where it appears again).
Result<Tree> parse_tree(std::string_view text, ParseOptions options = {});

// A key that an object of the text gives more than once. `path` names the object: "/"-joined
// keys from the root ("" for the root, "/data"), each array element adding "/#".
struct RepeatedKey {
    std::string path;
    std::string key;
    bool operator==(const RepeatedKey&) const = default;
};

// nlohmann's value of a tree: the last of a repeated key wins (at the first one's place in an
// ordered object). Every repeat is appended to `repeated` when given, and listed, when
// `repeated_member` is not empty, in an array under that name in the object that repeats it.
OrderedJson to_ordered_json(const Tree& tree, std::vector<RepeatedKey>* repeated = nullptr);
Json to_json(const Tree& tree, std::string_view repeated_member = {});

// Parses one JSON value into nlohmann's ordered value (same failures as parse_tree).
Result<OrderedJson> parse(std::string_view text, ParseOptions options = {});

// nlohmann-json's exception text without its "[json.exception.parse_error.101] " tag: what every
// reader shows of a parser failure ("parse error at line 1, column 2: ...").
std::string parser_message(std::string_view what);

}  // namespace corvessa::utils::json
