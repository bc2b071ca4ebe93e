// Argument decoding with the dispatcher's plain argument errors. Every error names the command
// and the key; the reason says what the value should have been and what it was.
#include "commands/command.h"

#include <limits>

#include <fmt/format.h>

namespace corvessa::commands {

namespace {

// A short description of a JSON value for error texts: its type, and the value itself when it
// is a scalar (strings shortened so that a long argument does not flood the message).
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean {}", v.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer {}", v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer {}", v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("number {}", v.dump());
        case Json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            if (s.size() > 32) return fmt::format("string \"{}...\"", s.substr(0, 32));
            return fmt::format("string \"{}\"", s);
        }
        case Json::value_t::array:
            return "array";
        case Json::value_t::object:
            return "object";
        // Reached by the library's remaining kinds, binary and discarded, which have no short text
        // form.
        default:
            return "value";
    }
}

// The bounds of one integer type, with its name for error texts. min is signed and max unsigned
// because no single 64-bit type holds both the lowest i32 and the highest u64. A min of 0 also
// marks the type as unsigned, which decides between the "(negative)" and "(out of range)" reasons.
struct IntRange {
    const char* what;
    std::int64_t min;
    std::uint64_t max;
};

// Decodes an integer within [min, max]; a float (fraction or exponent), a negative number for
// an unsigned type and a value out of range are refused with their own reasons.
std::uint64_t decode_integer(const Args& a, std::string_view key, const Json& v, const IntRange& r,
                             std::int64_t* signed_out) {
    // Tested first to give floats their own reason. 5.0 is refused although its value is whole,
    // since the JSON library keeps it as a float.
    if (v.is_number_float()) {
        a.fail_invalid(key, fmt::format("expected {}, got {} (not an integer)", r.what, describe(v)));
    }
    if (!v.is_number_integer()) a.fail_invalid(key, fmt::format("expected {}, got {}", r.what, describe(v)));
    // is_number_integer also holds for unsigned values, so the two storage forms part here. The
    // JSON parser stores 5 as unsigned and -5 as signed; a value built in code may be signed and
    // still not negative, which the checks below allow for.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > r.max) a.fail_invalid(key, fmt::format("expected {}, got {} (out of range)", r.what, u));
        // Cannot overflow for kI32, the range used with signed_out: u is at most 2147483647 by
        // now.
        if (signed_out) *signed_out = static_cast<std::int64_t>(u);
        return u;
    }
    auto i = v.get<std::int64_t>();
    if (i < 0 && r.min == 0) a.fail_invalid(key, fmt::format("expected {}, got {} (negative)", r.what, i));
    // The sign is tested before the cast, because -1 as an unsigned 64-bit number would exceed the
    // i32 maximum and be refused. With kI32, -1 passes and -2147483649 fails the first test.
    if (i < r.min || (i >= 0 && static_cast<std::uint64_t>(i) > r.max)) {
        a.fail_invalid(key, fmt::format("expected {}, got {} (out of range)", r.what, i));
    }
    if (signed_out) *signed_out = i;
    // A negative value wraps in this return, so a signed caller has to read signed_out instead.
    return static_cast<std::uint64_t>(i);
}

// The getters cast the decoded number down to their own width; these bounds are what keeps those
// casts from losing digits.
constexpr IntRange kU16{"an unsigned 16-bit integer", 0, std::numeric_limits<std::uint16_t>::max()};
constexpr IntRange kI32{"a signed 32-bit integer", std::numeric_limits<std::int32_t>::min(),
                        static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())};
constexpr IntRange kU32{"an unsigned 32-bit integer", 0, std::numeric_limits<std::uint32_t>::max()};
constexpr IntRange kU64{"an unsigned 64-bit integer", 0, std::numeric_limits<std::uint64_t>::max()};

std::string decode_text(const Args& a, std::string_view key, const Json& v) {
    if (!v.is_string()) a.fail_invalid(key, fmt::format("expected a string, got {}", describe(v)));
    return v.get<std::string>();
}

bool decode_bool(const Args& a, std::string_view key, const Json& v) {
    if (!v.is_boolean()) a.fail_invalid(key, fmt::format("expected a boolean, got {}", describe(v)));
    return v.get<bool>();
}

// Refuses the whole list at the first element that is not a string, so no partial list gets out:
// ["a", 5] fails with "element 1 is integer 5". An empty array is valid and gives an empty vector.
std::vector<std::string> decode_texts(const Args& a, std::string_view key, const Json& v) {
    if (!v.is_array()) a.fail_invalid(key, fmt::format("expected an array of strings, got {}", describe(v)));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_string()) {
            a.fail_invalid(key,
                           fmt::format("expected an array of strings, element {} is {}", i, describe(v[i])));
        }
        out.push_back(v[i].get<std::string>());
    }
    return out;
}

}  // namespace

Args::Args(std::string command, Json payload, bool raw_bytes)
    : command_(std::move(command)), payload_(std::move(payload)), raw_bytes_(raw_bytes) {}

// Does not return, so the decoders need no else after calling it. For 70000 as the "port" of
// update_browser_proxy_port the text is: invalid argument "port" for command
// update_browser_proxy_port: expected an unsigned 16-bit integer, got 70000 (out of range).
void Args::fail_invalid(std::string_view key, std::string_view reason) const {
    throw ArgumentError{fmt::format("invalid argument \"{}\" for command {}: {}", key, command_, reason)};
}

// The lookup behind all the getters, as required goes through it too. The pointer leads into
// payload_, so it must not outlive this Args.
const Json* Args::optional(std::string_view key) const {
    // Raised even for optional parameters, so a call with raw bytes is not mistaken for one that
    // left the argument out.
    if (raw_bytes_) {
        throw ArgumentError{fmt::format(
            "invalid argument \"{}\" for command {}: the call carries raw bytes, expected a JSON object", key,
            command_)};
    }
    if (!payload_.is_object()) return nullptr;
    auto it = payload_.find(key);
    if (it == payload_.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& Args::required(std::string_view key) const {
    if (const Json* v = optional(key)) return *v;
    // optional gives nullptr for both a null and a missing key, so the payload is asked again to
    // choose the message: {"url": null} gets "expected a value, got null", while {} gets the
    // missing-key text.
    if (payload_.is_object() && payload_.contains(key)) {
        fail_invalid(key, "expected a value, got null");
    }
    throw ArgumentError{
        fmt::format("invalid argument \"{}\" for command {}: the command misses the required key \"{}\"", key,
                    command_, key)};
}

std::string Args::text(std::string_view key) const {
    return decode_text(*this, key, required(key));
}

// Optional covers absence alone: a present value of the wrong type still raises ArgumentError,
// here and in the other opt_ getters.
std::optional<std::string> Args::opt_text(std::string_view key) const {
    const Json* v = optional(key);
    if (!v) return std::nullopt;
    return decode_text(*this, key, *v);
}

bool Args::boolean(std::string_view key) const {
    return decode_bool(*this, key, required(key));
}

std::optional<bool> Args::opt_boolean(std::string_view key) const {
    const Json* v = optional(key);
    if (!v) return std::nullopt;
    return decode_bool(*this, key, *v);
}

std::uint16_t Args::u16(std::string_view key) const {
    return static_cast<std::uint16_t>(decode_integer(*this, key, required(key), kU16, nullptr));
}

std::int32_t Args::i32(std::string_view key) const {
    std::int64_t out = 0;
    // The returned number is ignored because it is the unsigned form; `out` keeps the sign.
    decode_integer(*this, key, required(key), kI32, &out);
    return static_cast<std::int32_t>(out);
}

std::optional<std::uint32_t> Args::opt_u32(std::string_view key) const {
    const Json* v = optional(key);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(decode_integer(*this, key, *v, kU32, nullptr));
}

std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
    const Json* v = optional(key);
    if (!v) return std::nullopt;
    return decode_integer(*this, key, *v, kU64, nullptr);
}

std::vector<std::string> Args::texts(std::string_view key) const {
    return decode_texts(*this, key, required(key));
}

// Callers can tell no list (nullopt) from an empty list (an empty vector); clear_browser_session
// relies on this to choose its default.
std::optional<std::vector<std::string>> Args::opt_texts(std::string_view key) const {
    const Json* v = optional(key);
    if (!v) return std::nullopt;
    return decode_texts(*this, key, *v);
}

}  // namespace corvessa::commands
