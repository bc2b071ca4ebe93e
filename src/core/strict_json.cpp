#include "core/strict_json.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/json.h"

namespace corvessa::core::api::strict {

namespace {

// Builds the Value tree from the parser's events.
class Builder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Builder(Value& root) : root_(root) {}

    bool null() override { return put(Value{}); }
    bool boolean(bool v) override {
        Value x;
        x.kind = Value::Kind::Bool;
        x.b = v;
        return put(std::move(x));
    }
    bool number_integer(number_integer_t v) override {
        Value x;
        if (v >= 0) {
            x.kind = Value::Kind::UInt;
            x.u = static_cast<std::uint64_t>(v);
        } else {
            x.kind = Value::Kind::Int;
            x.i = v;
        }
        return put(std::move(x));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Value x;
        x.kind = Value::Kind::UInt;
        x.u = v;
        return put(std::move(x));
    }
    bool number_float(number_float_t v, const string_t& text) override {
        Value x;
        x.kind = Value::Kind::Float;
        x.f = v;
        x.s = text;
        return put(std::move(x));
    }
    bool string(string_t& v) override {
        Value x;
        x.kind = Value::Kind::String;
        x.s = std::move(v);
        return put(std::move(x));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Value x;
        x.kind = Value::Kind::Object;
        return open(std::move(x));
    }
    bool key(string_t& k) override {
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Value x;
        x.kind = Value::Kind::Array;
        return open(std::move(x));
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error_ = utils::json::parser_message(ex.what());
        return false;
    }

    const std::string& error() const { return error_; }

private:
    Value* place(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Value& top = *stack_.back();
        if (top.kind == Value::Kind::Array) {
            top.items.push_back(std::move(v));
            return &top.items.back();
        }
        top.members.emplace_back(std::move(pending_key_), std::move(v));
        return &top.members.back().second;
    }
    bool put(Value v) {
        place(std::move(v));
        return true;
    }
    bool open(Value v) {
        stack_.push_back(place(std::move(v)));
        return true;
    }

    Value& root_;
    std::vector<Value*> stack_;
    std::string pending_key_;
    std::string error_;
};

}  // namespace

std::optional<std::string> parse(std::string_view text, Value& out) {
    Builder b(out);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    if (!ok) return b.error().empty() ? std::string("invalid JSON") : b.error();
    return std::nullopt;
}

std::string describe(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return fmt::format("boolean `{}`", v.b);
        case Value::Kind::Int: return fmt::format("integer `{}`", v.i);
        case Value::Kind::UInt: return fmt::format("integer `{}`", v.u);
        case Value::Kind::Float: return fmt::format("floating point `{}`", v.s);
        case Value::Kind::String: return fmt::format("string \"{}\"", v.s);
        case Value::Kind::Array: return "sequence";
        case Value::Kind::Object: return "map";
    }
    return "value";
}

void fail(std::string message) {
    throw ReadError{std::move(message)};
}

void invalid_type(const Value& v, std::string_view expected) {
    const bool out_of_range_number = v.kind == Value::Kind::Int || v.kind == Value::Kind::UInt;
    if (out_of_range_number && expected.find("struct") == std::string_view::npos &&
        expected != "a string" && expected != "a boolean" && expected != "a sequence")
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
    if (v.kind != Value::Kind::UInt) invalid_type(v, "u64");
    return v.u;
}

std::uint32_t read_u32(const Value& v) {
    if (v.kind != Value::Kind::UInt || v.u > std::numeric_limits<std::uint32_t>::max()) invalid_type(v, "u32");
    return static_cast<std::uint32_t>(v.u);
}

std::uint16_t read_u16(const Value& v) {
    if (v.kind != Value::Kind::UInt || v.u > std::numeric_limits<std::uint16_t>::max()) invalid_type(v, "u16");
    return static_cast<std::uint16_t>(v.u);
}

std::int32_t read_i32(const Value& v) {
    if (v.kind == Value::Kind::UInt && v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return static_cast<std::int32_t>(v.u);
    if (v.kind == Value::Kind::Int && v.i >= std::numeric_limits<std::int32_t>::min()) return static_cast<std::int32_t>(v.i);
    invalid_type(v, "i32");
}

std::vector<std::string> read_string_list(const Value& v) {
    if (v.kind != Value::Kind::Array) invalid_type(v, "a sequence");
    std::vector<std::string> out;
    out.reserve(v.items.size());
    for (const Value& item : v.items) out.push_back(read_string(item));
    return out;
}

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

bool RecordReader::has(std::string_view key) const {
    for (const auto& s : seen_)
        if (s == key) return true;
    return false;
}

void RecordReader::require(std::string_view key) const {
    if (!has(key)) fail(fmt::format("missing field `{}`", key));
}

}  // namespace corvessa::core::api::strict
