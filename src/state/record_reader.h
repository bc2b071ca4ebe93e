// Reading records out of parsed JSON with messages that name the field and what was expected,
// e.g. "missing field `version` in struct StateFileContent". Used by the application-data file.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/time.h"

namespace corvessa::state::record_reader {

using Json = nlohmann::ordered_json;

// Thrown inside a reader only; the file's loader turns it into an AppError.
struct RecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An empty parent adds no dot: "" with "pid" gives "pid", while "state" with "pid" gives
// "state.pid".
inline std::string join_path(std::string_view parent, std::string_view key) {
    return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

// Signed and unsigned integers both take the default branch, so -1 and 7 are each called
// "integer".
inline std::string_view type_word(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::string:
            return "string";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::number_float:
            return "floating point";
        default:
            return "integer";
    }
}

// Always throws, so the readers below can use the value straight after their check without an else
// branch.
[[noreturn]] inline void wrong_type(const Json& v, std::string_view expected, std::string_view path) {
    throw RecordError(fmt::format("invalid type: {}, expected {} at `{}`", type_word(v), expected, path));
}

// Hands back the reference it was given, so the result lasts only as long as `v`. An empty path is
// shown as "." to keep the message from ending in empty backticks.
inline const Json& require_object(const Json& v, std::string_view record, std::string_view path) {
    if (!v.is_object()) wrong_type(v, fmt::format("struct {}", record), path.empty() ? "." : path);
    return v;
}

// The member `key`, or nullptr when absent.
inline const Json* member(const Json& obj, std::string_view key) {
    auto it = obj.find(std::string(key));
    // The pointer leads into `obj` and holds only while that object is neither changed nor
    // destroyed.
    return it == obj.end() ? nullptr : &*it;
}

// Only absence fails here. A member that is present but null is returned, and the typed reader
// then refuses it, as in "invalid type: null, expected u32".
inline const Json& required(const Json& obj, std::string_view key, std::string_view record) {
    const Json* v = member(obj, key);
    if (v == nullptr) throw RecordError(fmt::format("missing field `{}` in struct {}", key, record));
    return *v;
}

// 4294967295 passes; 4294967296, -1 and 1.0 are refused. A Json built in code from a signed int is
// refused too, even when positive, because its stored type is not unsigned.
inline std::uint32_t read_u32(const Json& v, std::string_view path) {
    // The parser stores every non-negative integer as unsigned.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        wrong_type(v, "u32", path);
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

inline std::int64_t read_i64(const Json& v, std::string_view path) {
    if (!v.is_number_integer()) wrong_type(v, "i64", path);
    // is_number_integer is also true for unsigned values. Without this test 9223372036854775808
    // would come out of the conversion as a negative number.
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        wrong_type(v, "i64", path);
    return v.get<std::int64_t>();
}

inline bool read_bool(const Json& v, std::string_view path) {
    if (!v.is_boolean()) wrong_type(v, "a boolean", path);
    return v.get<bool>();
}

inline std::string read_string(const Json& v, std::string_view path) {
    if (!v.is_string()) wrong_type(v, "a string", path);
    return v.get<std::string>();
}

// A value that is not a string is a type error; a string that does not parse keeps the parser's
// own text, with the path added.
inline utils::time::SystemTime read_time(const Json& v, std::string_view path) {
    if (!v.is_string()) wrong_type(v, "an RFC 3339 date-time", path);
    auto t = utils::time::parse_rfc3339(v.get_ref<const std::string&>());
    if (!t) throw RecordError(fmt::format("{} at `{}`", t.error().text(), path));
    return *t;
}

// Optional members: absent or null read as none.
template <class F>
auto read_optional(const Json& obj, std::string_view key, std::string_view path, F read)
    -> std::optional<decltype(read(obj, path))> {
    // Only an absent or null member gives none; a present value of the wrong type still throws
    // from `read`.
    const Json* v = member(obj, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    // `path` is the parent's path. The key is joined here, so a message names the whole field,
    // such as `state.pid`.
    return read(*v, join_path(path, key));
}

}  // namespace corvessa::state::record_reader
