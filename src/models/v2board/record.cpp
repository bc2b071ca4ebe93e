/*
 * Turns JSON that does not fit a record into readable errors, and parses text so that repeated
 * keys can still be found. The strict readers and the check helpers throw ReadError, which
 * read_value in the header catches and returns as a ConfigError. parse_text returns its failure
 * instead, and has the repeated keys stored in the tree as an extra member, which check_duplicates
 * consults for each table field.
 */
#include "models/v2board/record.h"

#include <fmt/format.h>

#include "utils/json.h"

namespace corvessa::models::v2board::record {

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::string:
            // Replaces invalid UTF-8, since the default handler would throw from dump and hide the
            // type error being reported.
            return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

void fail_type(const Json& found, std::string_view expected) {
    throw ReadError(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

std::string read_string(const Json& v) {
    if (!v.is_string()) fail_type(v, "a string");
    return v.get<std::string>();
}

std::optional<std::string> read_opt_string(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return read_string(v);
}

namespace detail {

void check_duplicates(const Json& object, std::string_view key, std::string_view alias) {
    const bool has_key = object.contains(std::string(key));
    // Key and alias together count as one field given twice: with "upload_traffic" and "u" in one
    // object, the error names "upload_traffic".
    if (!alias.empty() && has_key && object.contains(std::string(alias)))
        throw ReadError(fmt::format("duplicate field `{}`", key));
    // The tree holds one value per key, so a repeat in the text shows only in this list. A
    // repeated key that no table row names is let through.
    auto dups = object.find(std::string(kDuplicatesMember));
    if (dups == object.end() || !dups->is_array()) return;
    for (const Json& d : *dups) {
        if (!d.is_string()) continue;
        const auto& name = d.get_ref<const std::string&>();
        if (name == key || (!alias.empty() && name == alias))
            throw ReadError(fmt::format("duplicate field `{}`", name));
    }
}

void fail_missing(std::string_view key) {
    throw ReadError(fmt::format("missing field `{}`", key));
}

void fail_length(std::size_t n, std::string_view name, std::size_t fields) {
    if (n > fields) throw ReadError(fmt::format("invalid length {}, expected fewer elements in array", n));
    throw ReadError(fmt::format("invalid length {}, expected struct {} with {} elements", n, name, fields));
}

}  // namespace detail

Result<Json> parse_text(std::string_view text) {
    auto tree = utils::json::parse_tree(text);
    if (!tree) return AppError::config_error(tree.error().text());
    return utils::json::to_json(*tree, detail::kDuplicatesMember);
}

}  // namespace corvessa::models::v2board::record
