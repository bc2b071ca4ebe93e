// Typed readers of the controller's records over the faithful JSON tree of utils/json: objects
// keep every key in order, duplicates included, so that a record reader can refuse a
// listed key given twice while a name-keyed map (the proxy list) can let the later entry win.
// Numbers keep their JSON form (signed, unsigned or fractional) so that a count read as an
// unsigned integer refuses -1 and 1.5 instead of converting them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/json.h"

namespace corvessa::core::api::strict {

using Value = utils::json::Tree;

// Parses one JSON text; on failure returns the reader's message.
std::optional<std::string> parse(std::string_view text, Value& out);

// "string \"x\"", "integer `-1`", "null", "map" ... for type-mismatch messages.
std::string describe(const Value& v);

// Reading failure with its message; thrown only inside the record readers of this module and
// caught before it leaves it.
struct ReadError {
    std::string message;
};

[[noreturn]] void fail(std::string message);
[[noreturn]] void invalid_type(const Value& v, std::string_view expected);

// Typed readers: each accepts exactly its JSON form or fails with a type-mismatch message.
std::string read_string(const Value& v);
bool read_bool(const Value& v);
std::uint64_t read_u64(const Value& v);
std::uint32_t read_u32(const Value& v);
std::uint16_t read_u16(const Value& v);
std::int32_t read_i32(const Value& v);
std::vector<std::string> read_string_list(const Value& v);

template <class T, class F>
std::optional<T> read_optional(const Value& v, F&& reader) {
    if (v.is_null()) return std::nullopt;
    return reader(v);
}

// Walks an object's members for a record whose keys are `fields`: `on_key(key, value)` is
// called for each listed key; other keys are skipped whatever their values. A listed key seen
// twice fails with "duplicate field `k`". The value must be a JSON object, else the
// type-mismatch message names "struct <name>".
class RecordReader {
public:
    RecordReader(const Value& v, std::string_view struct_name,
                 std::initializer_list<std::string_view> fields);
    template <class F>
    void each(F&& on_key) {
        for (const auto& [k, val] : obj_.members) {
            if (!listed(k)) continue;
            for (const auto& seen : seen_)
                if (seen == k) fail("duplicate field `" + k + "`");
            seen_.push_back(k);
            on_key(k, val);
        }
    }
    // Fails with "missing field `k`" when a required key was not present.
    void require(std::string_view key) const;
    bool has(std::string_view key) const;

private:
    bool listed(std::string_view key) const;
    const Value& obj_;
    std::vector<std::string_view> fields_;
    std::vector<std::string> seen_;
};

}  // namespace corvessa::core::api::strict
