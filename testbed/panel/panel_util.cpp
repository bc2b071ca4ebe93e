// Small pieces of the stand-in panel: answers, input reading, random values, encodings, JWT.
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "panel_state.h"

namespace corvessa::testbed::panel::detail {

// Scans the accounts one by one and compares the address exactly, so case matters. The pointer
// leads to the stored account: a change through it changes the panel state, and it must not be
// used after that entry is removed.
Account* PanelState::by_email(const std::string& email) {
    for (auto& [id, a] : accounts)
        if (a.email == email) return &a;
    return nullptr;
}

Account* PanelState::by_id(std::int64_t id) {
    auto it = accounts.find(id);
    return it == accounts.end() ? nullptr : &it->second;
}

// Entries that are not objects are skipped, and one without an id counts as -1, so ids are
// expected to be zero or more.
const Json* PanelState::plan(std::int64_t id) const {
    for (const auto& p : plans)
        if (p.is_object() && p.value("id", std::int64_t{-1}) == id) return &p;
    return nullptr;
}

// With a user_id, another user's order is reported as not found, just like an unknown trade
// number. Without one, the owner does not matter.
Order* PanelState::order(const std::string& trade_no, std::optional<std::int64_t> user_id) {
    for (auto& o : orders)
        if (o.trade_no == trade_no && (!user_id || o.user_id == *user_id)) return &o;
    return nullptr;
}

// Null counts as absent. Numbers and booleans come back as their JSON text, so 2 gives "2" and
// true gives "true"; arrays and objects give nullopt.
std::optional<std::string> Ctx::str(const char* key) const {
    auto it = input.find(key);
    if (it == input.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    return std::nullopt;
}

// Takes a JSON integer or a string of decimal digits with an optional minus. "12a", "+5", "-" and
// a fraction such as 2.5 give nullopt rather than a partly read number.
std::optional<std::int64_t> Ctx::integer(const char* key) const {
    auto it = input.find(key);
    if (it == input.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_string()) {
        const std::string t = it->get<std::string>();
        // At 18 characters the largest value is 999999999999999999, which fits in 64 bits, so
        // stoll below cannot throw for range.
        if (t.empty() || t.size() > 18) return std::nullopt;
        std::size_t i = t[0] == '-' ? 1 : 0;
        if (i == t.size()) return std::nullopt;
        for (std::size_t k = i; k < t.size(); ++k)
            if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
        return std::stoll(t);
    }
    return std::nullopt;
}

bool Ctx::has(const char* key) const {
    auto it = input.find(key);
    return it != input.end() && !it->is_null();
}

std::string laravel_json(const Json& j) {
    const std::string text = j.dump(-1, ' ', true, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + 8);
    // Outside a string JSON has no slash, so escaping them in the finished text cannot damage its
    // structure.
    for (char ch : text) {
        if (ch == '/')
            out += "\\/";
        else
            out += ch;
    }
    return out;
}

Rule ok(const Json& data) {
    return Rule{200, laravel_json(Json{{"data", data}}), "application/json"};
}

Rule fail(const std::string& message, int status) {
    return Rule{status, laravel_json(Json{{"message", message}}), "application/json"};
}

// The message sits in an array under the field's name, which is where form errors are read from:
// errors[field][0].
Rule invalid(const std::string& field, const std::string& message) {
    Json errors = Json::object();
    errors[field] = Json::array({message});
    return Rule{422, laravel_json(Json{{"message", "The given data was invalid."}, {"errors", errors}}),
                "application/json"};
}

std::int64_t now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {
// Draws each character from the state's generator and so moves it on. The alphabet must not be
// empty, because 0 - 1 would wrap to a huge upper bound.
std::string random_from(PanelState& st, const char* alphabet, std::size_t alphabet_size, std::size_t n) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet_size - 1);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += alphabet[pick(st.rng)];
    return out;
}
}  // namespace

std::string random_hex(PanelState& st, std::size_t n) {
    return random_from(st, "0123456789abcdef", 16, n);
}
std::string random_digits(PanelState& st, std::size_t n) {
    return random_from(st, "0123456789", 10, n);
}
std::string random_chars(PanelState& st, std::size_t n) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The minus 1 leaves out the closing NUL, so the 62 visible characters are the ones drawn
    // from.
    return random_from(st, kAlphabet, sizeof kAlphabet - 1, n);
}

std::string new_uuid(PanelState& st) {
    std::string h = random_hex(st, 32);
    // Digit 12 is the version and digit 16 the variant, which has to be 8, 9, a or b. The
    // character code picks it: '0' is 48, 48 % 4 is 0, giving '8'.
    h[12] = '4';
    h[16] = "89ab"[h[16] % 4];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20);
}

// Turns padded Base64 into the URL form: the byte 0xFB is "+w==" in the first and "-w" in the
// second.
std::string base64url(const std::string& bytes) {
    std::string b = base64_encode(bytes);
    for (auto& ch : b) {
        if (ch == '+')
            ch = '-';
        else if (ch == '/')
            ch = '_';
    }
    while (!b.empty() && b.back() == '=') b.pop_back();
    return b;
}

// Collects six bits per character and emits a byte once eight are there. For "-w" the values 62
// and 48 make 4016; shifted right by the 4 spare bits that is 251, or 0xFB. Padding, '+' and '/'
// are refused.
std::optional<std::string> base64url_decode(const std::string& text) {
    auto value = [](char ch) -> int {
        if (ch >= 'A' && ch <= 'Z') return ch - 'A';
        if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
        if (ch >= '0' && ch <= '9') return ch - '0' + 52;
        if (ch == '-') return 62;
        if (ch == '_') return 63;
        return -1;
    };
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        const int v = value(ch);
        if (v < 0) return std::nullopt;
        // Old bits simply shift out at the top. The type is unsigned, so this is well defined, and
        // at most 14 low bits are still needed.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (bits >= 6) return std::nullopt;  // a lone trailing character carries no byte
    return out;
}

std::string raw_url_encode(const std::string& s) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps isalnum defined and the table index in range for bytes above 127. A
    // space becomes %20, not '+'.
    for (unsigned char ch : s) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
    }
    return out;
}

std::string md5_hex(const std::string& s) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(s.data(), s.size(), md, &len, EVP_md5(), nullptr);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

bool valid_email(const std::string& s) {
    const auto at = s.find('@');
    if (at == std::string::npos || at == 0 || s.find('@', at + 1) != std::string::npos) return false;
    const std::string domain = s.substr(at + 1);
    const auto dot = domain.find('.');
    // The search for a dot comes first, so back() is not reached with the empty domain of "a@".
    if (dot == std::string::npos || dot == 0 || domain.back() == '.') return false;
    return std::none_of(s.begin(), s.end(), [](unsigned char ch) { return ch <= 0x20 || ch == 0x7F; });
}

std::int64_t add_months(std::int64_t t, int months) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    // mktime carries overflow onward: month 12 becomes January of the next year, and 31 January
    // plus one month lands in early March.
    tm.tm_mon += months;
    // Lets mktime work out daylight saving for the new date, so the local time of day is kept
    // across a clock change.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

namespace {
std::string hmac_sha256(const std::string& key, const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
    return std::string(reinterpret_cast<const char*>(md), len);
}
}  // namespace

// The signature covers the encoded text of both parts, so jwt_decode can check a token as it
// stands without serialising anything again.
std::string jwt_encode(const std::string& key, const Json& payload) {
    const std::string signing_input =
        base64url(R"({"typ":"JWT","alg":"HS256"})") + "." + base64url(payload.dump());
    return signing_input + "." + base64url(hmac_sha256(key, signing_input));
}

// Wants three parts, a matching signature, the HS256 algorithm and an object as payload, in that
// order. Nothing is parsed before the signature fits; what the claims say is left to the caller.
std::optional<Json> jwt_decode(const std::string& key, const std::string& token) {
    const auto d1 = token.find('.');
    if (d1 == std::string::npos) return std::nullopt;
    const auto d2 = token.find('.', d1 + 1);
    if (d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos) return std::nullopt;
    const std::string signing_input = token.substr(0, d2);
    const auto sig = base64url_decode(token.substr(d2 + 1));
    const std::string expected = hmac_sha256(key, signing_input);
    // The sizes must agree first, because CRYPTO_memcmp reads that many bytes from both sides. Its
    // running time does not depend on where they differ.
    if (!sig || sig->size() != expected.size() ||
        CRYPTO_memcmp(sig->data(), expected.data(), expected.size()) != 0)
        return std::nullopt;
    const auto header = base64url_decode(token.substr(0, d1));
    const auto payload = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
    if (!header || !payload) return std::nullopt;
    const Json h = Json::parse(*header, nullptr, false);
    if (!h.is_object() || h.value("alg", std::string()) != "HS256") return std::nullopt;
    Json p = Json::parse(*payload, nullptr, false);
    if (!p.is_object()) return std::nullopt;
    return p;
}

// No expiry date means no expiry, while one equal to the current second already counts as past. A
// quota of 0 makes the account unavailable.
bool is_available(const Account& a) {
    return a.banned == 0 && a.transfer_enable > 0 && (!a.expired_at || *a.expired_at > now_s());
}

bool has_open_order(const PanelState& st, std::int64_t user_id) {
    return std::any_of(st.orders.begin(), st.orders.end(), [&](const Order& o) {
        return o.user_id == user_id && (o.status == 0 || o.status == 1);
    });
}

}  // namespace corvessa::testbed::panel::detail
