/*
 * Reads numbers, booleans and lists out of loosely typed JSON values, without reporting errors.
 * The JSON readers sort by value type, sending JSON numbers that must be whole through whole_i64
 * and texts through parse_decimal_i64 or parse_float_text. Unusable input comes back as nullopt
 * from these helpers, and the readers pass that on or turn it into 0, false or a skipped element.
 * The functions share no state and need no order of calls.
 */
#include "models/v2board/lenient.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace corvessa::models::v2board {

namespace {

// Compares directly so that the result depends neither on the locale nor on the sign of char.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

}  // namespace

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number so the smallest value fits.
    std::int64_t acc = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        const int digit = text[i] - '0';
        // Both limits are tested before the arithmetic, since signed overflow is undefined.
        // "-9223372036854775808" reaches -922337203685477580 after 18 digits, passes, and the last
        // 8 brings it exactly to kMin.
        if (acc < kMin / 10) return std::nullopt;
        acc *= 10;
        if (acc < kMin + digit) return std::nullopt;
        acc -= digit;
    }
    if (negative) return acc;
    // The smallest value has no positive counterpart, so "9223372036854775808" without a minus is
    // out of range and must not be negated.
    if (acc == kMin) return std::nullopt;
    return -acc;
}

std::optional<double> parse_float_text(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // A sign before nan is accepted and has no effect on the result.
    if (equals_ignore_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] [e [sign] digits], with at least one digit before the exponent.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    }
    // Digits may stand on either side of the point, so "5." and ".5" pass while "." alone does
    // not. The grammar is checked by hand because strtod would also take leading white space and
    // hexadecimal numbers.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
    const std::string copy(text);
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return v;  // overflow gives infinity, as a float parse does
}

std::optional<std::int64_t> whole_i64(const Json& v) {
    // is_number_integer is also true for unsigned values, so they are excluded here and get the
    // range test below. Floats give none, even 3.0.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::int64_t php_i64(const Json& v) {
    return php_opt_i64(v).value_or(0);
}

// A number is never retried as text, so 2.5 gives none, as do true and null.
std::optional<std::int64_t> php_opt_i64(const Json& v) {
    if (v.is_number()) return whole_i64(v);
    if (v.is_string()) return parse_decimal_i64(v.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<double> php_f64(const Json& v) {
    if (v.is_number_float()) return v.get<double>();
    // Must come before the signed test, which unsigned values also pass; read as signed,
    // 18446744073709551615 would turn into -1.
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    if (v.is_string()) return parse_float_text(v.get_ref<const std::string&>());
    return std::nullopt;
}

bool php_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) {
        auto n = whole_i64(v);
        // A number that whole_i64 refuses is false: 1.0 gives false although 1 gives true.
        return n && *n != 0;
    }
    if (v.is_string()) {
        // Only ASCII letters can lower-case into these words, so ASCII folding is exact here.
        const auto& s = v.get_ref<const std::string&>();
        return s == "1" || equals_ignore_case(s, "yes") || equals_ignore_case(s, "true");
    }
    return false;
}

std::optional<std::vector<std::string>> php_opt_vec_string(const Json& v) {
    // An empty array gives none, but a non-empty one whose elements are all dropped gives an empty
    // list: [] is none, [1, 2] is a list with nothing in it.
    if (!v.is_array() || v.empty()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& e : v)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::optional<std::vector<std::int64_t>> php_opt_vec_i64(const Json& v) {
    if (!v.is_array() || v.empty()) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const Json& e : v) {
        std::optional<std::int64_t> n;
        if (e.is_number())
            n = whole_i64(e);
        else if (e.is_string())
            n = parse_decimal_i64(e.get_ref<const std::string&>());
        // Unusable elements vanish without leaving a gap, so [1, "2", 2.5, "x"] gives 1 and 2, and
        // positions need not match the input.
        if (n) out.push_back(*n);
    }
    return out;
}

}  // namespace corvessa::models::v2board
