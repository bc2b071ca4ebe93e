// The one generic record reader of the panel records, and the typed entry points every
// record shares:
//
//   auto r = record::read_value<notice::Notice>(json);           // from a panel answer
//   auto l = record::read_value<std::vector<notice::Notice>>(j); // a list, whole or failed
//   auto c = record::read_text<user::User>(cached_text);         // from the response cache
//   std::string t = record::write_text(user);                    // compact, table order
//
// Reading errors are ConfigError (5001) whose text() is the reader's description, such as
// "missing field `title`", "invalid type: null, expected a string" or "duplicate field `u`".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace corvessa::models::v2board::record {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Raised inside readers only; the typed entry points turn it into a ConfigError.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& v);
[[noreturn]] void fail_type(const Json& found, std::string_view expected);

// Plain (strict) field readers.
std::string read_string(const Json& v);                     // a JSON string
std::optional<std::string> read_opt_string(const Json& v);  // a JSON string or null

// One field of a record table: its key, an alternative key accepted on reading only, whether
// it is required, and how its value is stored into the record.
template <class T>
struct Field {
    std::string_view key;
    std::string_view alias;  // empty: none
    bool required;
    void (*read)(T& out, const Json& value);
};

namespace detail {
// Name of the member that the text parser adds to an object whose text repeats a key: the
// list of repeated keys. No panel or cache text can hold it (it starts with a NUL byte).
inline constexpr std::string_view kDuplicatesMember{"\0dup", 4};
void check_duplicates(const Json& object, std::string_view key, std::string_view alias);
[[noreturn]] void fail_missing(std::string_view key);
[[noreturn]] void fail_length(std::size_t n, std::string_view name, std::size_t fields);
}  // namespace detail

// Reads a record from an object by key (unknown keys skipped; a key given twice, also through
// its alias, fails) or from an array by position in table order.
template <class T, std::size_t N>
T read_record(const Json& v, std::string_view name, const std::array<Field<T>, N>& fields) {
    T out{};
    if (v.is_object()) {
        for (const Field<T>& f : fields) {
            detail::check_duplicates(v, f.key, f.alias);
            auto it = v.find(std::string(f.key));
            if (it == v.end() && !f.alias.empty()) it = v.find(std::string(f.alias));
            if (it == v.end()) {
                if (f.required) detail::fail_missing(f.key);
                continue;
            }
            f.read(out, *it);
        }
        return out;
    }
    if (v.is_array()) {
        if (v.size() > N) detail::fail_length(v.size(), name, N);
        for (std::size_t i = 0; i < N; ++i) {
            if (i < v.size()) {
                fields[i].read(out, v[i]);
            } else if (fields[i].required) {
                detail::fail_length(v.size(), name, N);
            }
        }
        return out;
    }
    fail_type(v, std::string("struct ") + std::string(name));
}

// Per-record reader; each record header specialises it.
template <class T>
struct Codec;

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(const Json& v) {
        if (!v.is_array()) fail_type(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        for (const Json& e : v) out.push_back(Codec<T>::read(e));
        return out;
    }
};

// Parses text whose repeated keys are remembered (see read_record). Failure: ConfigError with
// the parser's message, "... at line L column C".
Result<Json> parse_text(std::string_view text);

template <class T>
Result<T> read_value(const Json& v) {
    try {
        return Codec<T>::read(v);
    } catch (const ReadError& e) {
        return AppError::config_error(e.what());
    }
}

template <class T>
Result<T> read_text(std::string_view text) {
    auto parsed = parse_text(text);
    if (!parsed) return std::move(parsed).error();
    return read_value<T>(*parsed);
}

// Writers: every record has `void to_json(OrderedJson&, const Record&)` (table order).
template <class T>
OrderedJson write_value(const T& value) {
    return OrderedJson(value);
}
template <class T>
std::string write_text(const T& value) {
    return write_value(value).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}
// The value-tree form: the same members with every object's keys in sorted order (the data of
// "cache_updated").
template <class T>
OrderedJson write_sorted(const T& value) {
    return OrderedJson(Json(write_value(value)));
}

}  // namespace corvessa::models::v2board::record
