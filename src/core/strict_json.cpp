/*
 * Converts values of a parsed JSON tree into C++ types and throws ReadError when the form or range
 * does not fit. Syntax errors take another path: parse() returns their message instead of
 * throwing. For an object, a RecordReader is built over the value, each() visits the listed keys
 * and records them, and require() must come after that because it checks the recorded keys. Type
 * mismatches are worded in one place, invalid_type().
 */
#include "core/strict_json.h"

#include <limits>

#include <fmt/format.h>

namespace corvessa::core::api::strict {

namespace {

// A count's value: an unsigned integer, or "-0" (the only signed text that is not negative).
std::optional<std::uint64_t> count_of(const Value& v) {
    if (v.kind == Value::Kind::UInt) return v.u;
    if (v.kind == Value::Kind::Int && v.i >= 0) return static_cast<std::uint64_t>(v.i);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view text, Value& out) {
    auto tree = utils::json::parse_tree(text);
    if (!tree) return tree.error().text();
    // The output is assigned only on success; after a failure it keeps its former value.
    out = std::move(tree).value();
    return std::nullopt;
}

std::string describe(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return fmt::format("boolean `{}`", v.b);
        case Value::Kind::Int:
            return fmt::format("integer `{}`", v.i);
        case Value::Kind::UInt:
            return fmt::format("integer `{}`", v.u);
        case Value::Kind::Float:
            return fmt::format("floating point `{}`", v.s);
        case Value::Kind::String:
            return fmt::format("string \"{}\"", v.s);
        case Value::Kind::Array:
            return "sequence";
        case Value::Kind::Object:
            return "map";
    }
    return "value";
}

void fail(std::string message) {
    throw ReadError{std::move(message)};
}

void invalid_type(const Value& v, std::string_view expected) {
    // An integer given to a numeric reader has the right type but an unusable value, so 70000 read
    // as u16 gives "invalid value: integer `70000`, expected u16", while a string gives "invalid
    // type". An expected text for a further non-numeric form must be added to this condition, or
    // integers would be reported as bad values there.
    const bool out_of_range_number = v.kind == Value::Kind::Int || v.kind == Value::Kind::UInt;
    if (out_of_range_number && expected.find("struct") == std::string_view::npos && expected != "a string" &&
        expected != "a boolean" && expected != "a sequence")
        fail(fmt::format("invalid value: {}, expected {}", describe(v), expected));
    fail(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

std::string read_string(const Value& v) {
    if (v.kind != Value::Kind::String) invalid_type(v, "a string");
    return v.s;
}

bool read_bool(const Value& v) {
    if (v.kind != Value::Kind::Bool) invalid_type(v, "a boolean");
    return v.b;
}

std::uint64_t read_u64(const Value& v) {
    const auto n = count_of(v);
    // The dereference below relies on invalid_type() never returning.
    if (!n) invalid_type(v, "u64");
    return *n;
}

std::uint32_t read_u32(const Value& v) {
    const auto n = count_of(v);
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) invalid_type(v, "u32");
    return static_cast<std::uint32_t>(*n);
}

std::uint16_t read_u16(const Value& v) {
    const auto n = count_of(v);
    // The range is checked before the cast, so 65536 fails instead of wrapping to 0.
    if (!n || *n > std::numeric_limits<std::uint16_t>::max()) invalid_type(v, "u16");
    return static_cast<std::uint16_t>(*n);
}

std::int32_t read_i32(const Value& v) {
    // The limit is compared as an unsigned 64-bit number, so 2147483648 is refused rather than
    // turned negative. Negative numbers come through the Int branch.
    if (v.kind == Value::Kind::UInt &&
        v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return static_cast<std::int32_t>(v.u);
    if (v.kind == Value::Kind::Int && v.i >= std::numeric_limits<std::int32_t>::min() &&
        v.i <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(v.i);
    invalid_type(v, "i32");
}

std::vector<std::string> read_string_list(const Value& v) {
    if (v.kind != Value::Kind::Array) invalid_type(v, "a sequence");
    std::vector<std::string> out;
    out.reserve(v.items.size());
    // The first item that is not a string fails the whole list.
    for (const Value& item : v.items) out.push_back(read_string(item));
    return out;
}

// The reader keeps a reference to the value and views of the field names, so both must outlive it;
// string literals do for the names.
RecordReader::RecordReader(const Value& v, std::string_view struct_name,
                           std::initializer_list<std::string_view> fields)
    : obj_(v), fields_(fields) {
    if (v.kind != Value::Kind::Object) invalid_type(v, fmt::format("struct {}", struct_name));
}

bool RecordReader::listed(std::string_view key) const {
    for (auto f : fields_)
        if (f == key) return true;
    return false;
}

// A key counts as present even when its value is null, so require() accepts it and the typed
// reader decides about the null.
bool RecordReader::has(std::string_view key) const {
    for (const auto& s : seen_)
        if (s == key) return true;
    return false;
}

void RecordReader::require(std::string_view key) const {
    if (!has(key)) fail(fmt::format("missing field `{}`", key));
}

}  // namespace corvessa::core::api::strict
