/*
 * Turns configuration JSON into typed records and writes those records back as JSON. An
 * object-storage body enters parse_oss_document, where it is trimmed, Base64-decoded, checked as
 * UTF-8 and parsed by parse_strict_json into a value plus a set of repeated keys. The record
 * readers then walk the value, and each nested reader needs the StrictJson together with the path
 * of its own object, because repeats are looked up by that path. A failure travels up as a Result
 * holding an AppError until parse_oss_document reduces it to nullopt.
 */
#include "models/config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "utils/base64.h"
#include "utils/json.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace corvessa::models::config {

namespace {

AppError read_error(std::string text) {
    return AppError::config_error(std::move(text));
}

// Describes a value for an error text. Scalars show their content, so the number 5 gives "integer
// `5`", while arrays and objects give one word and never spill their content into the message.
std::string kind_of(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        // The JSON parser stores non-negative integers as unsigned, so a plain 5 lands here and
        // only negative numbers reach the signed case. Reading as uint64 keeps values above the
        // signed maximum correct in the message.
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", v.get<double>());
        case Json::value_t::string:
            return fmt::format("string \"{}\"", v.get<std::string>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

}  // namespace

AppError wrong_type(const Json& v, std::string_view expected) {
    return read_error(fmt::format("invalid type: {}, expected {}", kind_of(v), expected));
}

// The pointer refers into `obj`, so it holds only while that object lives and is not changed. On a
// value that is not an object, find gives end() and the result is nullptr.
const Json* member(const Json& obj, std::string_view key) {
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

Result<std::optional<std::string>> opt_text(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    // Null counts as absent here, unlike in text_or, where a null is a type error.
    if (v == nullptr || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return wrong_type(*v, "a string");
    return std::optional<std::string>{v->get<std::string>()};
}

namespace {

// Required-when-present text: absent gives `fallback`, null or another type fails.
Result<std::string> text_or(const Json& obj, std::string_view key, std::string fallback) {
    const Json* v = member(obj, key);
    if (v == nullptr) return fallback;
    if (!v->is_string()) return wrong_type(*v, "a string");
    return v->get<std::string>();
}

// Builds paths in the form that the duplicate record uses: an empty root path and "ui_control"
// give "/ui_control".
std::string join_path(std::string_view path, std::string_view key) {
    return fmt::format("{}/{}", path, key);
}

// The first known key that occurs twice, by its canonical name.
std::optional<std::string> duplicate_of(const StrictJson* doc, std::string_view path,
                                        std::initializer_list<std::initializer_list<std::string_view>> fields,
                                        const Json& obj) {
    // Each inner list holds the accepted spellings of one field, canonical name first. A repeat is
    // either one spelling given twice, which only `doc` can tell because `obj` no longer shows it,
    // or two spellings present together. For example, "ui_control" beside "uiControl" counts 2 and
    // reports `ui_control`.
    for (const auto& names : fields) {
        int present = 0;
        for (auto n : names) {
            // With no `doc`, this half of the check is skipped and just the clash between
            // spellings can be found.
            if (doc != nullptr && doc->has_duplicate(path, n)) return std::string(*names.begin());
            if (member(obj, n) != nullptr) ++present;
        }
        if (present > 1) return std::string(*names.begin());
    }
    return std::nullopt;
}

}  // namespace

Result<VantrelVersion> read_version(const Json& v, const StrictJson* doc, std::string_view path) {
    if (!v.is_object()) return wrong_type(v, "struct VantrelVersion");
    // These fields have a single spelling each, so a repeat can be found only through `doc`; a
    // caller that passes none gets no duplicate check.
    if (auto d = duplicate_of(doc, path, {{"windows"}, {"macos"}, {"android"}, {"ios"}}, v))
        return read_error(fmt::format("duplicate field `{}`", *d));
    VantrelVersion out;
    // Slots and keys are paired by index, so both arrays must keep the same order and length as
    // the loop bound. A swapped entry would store one platform's text under another without any
    // error.
    std::optional<std::string>* slots[] = {&out.windows, &out.macos, &out.android, &out.ios};
    const char* keys[] = {"windows", "macos", "android", "ios"};
    for (int i = 0; i < 4; ++i) {
        auto t = opt_text(v, keys[i]);
        if (!t) return std::move(t).error();
        *slots[i] = std::move(t.value());
    }
    return out;
}

Result<UiControl> read_ui_control(const Json& v, const StrictJson* doc, std::string_view path) {
    if (!v.is_object()) return wrong_type(v, "struct UiControl");
    if (auto d =
            duplicate_of(doc, path, {{"showSupport", "show_support"}, {"showGiftCard", "show_gift_card"}}, v))
        return read_error(fmt::format("duplicate field `{}`", *d));
    UiControl out;
    // The two spellings cannot both be present here, because duplicate_of has already refused
    // that, so the order of the lookups does not decide between values.
    const Json* s = member(v, "showSupport");
    if (s == nullptr) s = member(v, "show_support");
    const Json* g = member(v, "showGiftCard");
    if (g == nullptr) g = member(v, "show_gift_card");
    // Absent means true, but a present value goes through php_bool, which turns whatever it does
    // not recognise into false. So {} shows support, while {"showSupport": null} hides it.
    out.showSupport = s == nullptr ? true : php_bool(*s);
    out.showGiftCard = g == nullptr ? true : php_bool(*g);
    return out;
}

bool StrictJson::has_duplicate(std::string_view path, std::string_view key) const {
    // The lookup text must be built exactly as parse_strict_json builds it on insertion. A second
    // "ios" inside the version object is stored as "/version|ios".
    return duplicates.count(fmt::format("{}|{}", path, key)) != 0;
}

Result<StrictJson> parse_strict_json(std::string_view text) {
    auto tree = utils::json::parse_tree(text);
    if (!tree) return read_error(tree.error().text());
    StrictJson out;
    std::vector<utils::json::RepeatedKey> repeated;
    // The ordered JSON value holds a key once per object, so repeats have to be collected during
    // this conversion; they could not be recovered from `value` afterwards.
    out.value = utils::json::to_ordered_json(*tree, &repeated);
    for (const auto& r : repeated) out.duplicates.insert(fmt::format("{}|{}", r.path, r.key));
    return out;
}

// Accepts a boolean, a non-zero integer, or the texts "1", "yes" and "true" in any letter case.
// Floats, null, arrays and objects give false, so 1.0 is false while 1 and -1 are true. Texts are
// compared whole, without trimming, so " true" is false as well.
bool php_bool(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            // An unsigned value beyond the signed 64-bit range counts as unusable, not as
            // non-zero: 9223372036854775807 gives true and 9223372036854775808 gives false.
            // php_i64 draws the same line and returns 0.
            return u != 0 && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        }
        case Json::value_t::string: {
            std::string s = v.get<std::string>();
            std::transform(s.begin(), s.end(), s.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return s == "1" || s == "yes" || s == "true";
        }
        default:
            return false;
    }
}

// The text must be JSON, so a string needs its quotes: "Yes" with quotes gives true, while a bare
// Yes is a parse error.
Result<bool> php_bool_from_text(std::string_view text) {
    auto parsed = parse_strict_json(text);
    if (!parsed) return std::move(parsed).error();
    return php_bool(parsed->value);
}

// Gives 0 for whatever is not a whole number in range, so callers cannot tell a real 0 from an
// unusable value. Booleans and floats also give 0: true is 0, not 1, and 2.0 is 0.
std::int64_t php_i64(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_integer:
            return v.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? static_cast<std::int64_t>(u)
                       : 0;
        }
        case Json::value_t::string: {
            const std::string& s = v.get_ref<const std::string&>();
            std::string_view digits = s;
            bool negative = false;
            // The sign is taken off before the digit test, which then refuses a second sign: "+-5"
            // leaves "-5", whose minus is no digit, and the result is 0. A lone "-" leaves nothing
            // and also gives 0.
            if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
                negative = digits.front() == '-';
                digits.remove_prefix(1);
            }
            if (digits.empty() ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return 0;
            // Parse with the sign so that the most negative value fits.
            const std::string signed_text = (negative ? "-" : "") + std::string(digits);
            std::int64_t out = 0;
            auto [p, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), out);
            // Too many digits end here: "9223372036854775808" is out of range and gives 0, while
            // the same digits with a minus fit.
            if (ec != std::errc() || p != signed_text.data() + signed_text.size()) return 0;
            return out;
        }
        default:
            return 0;
    }
}

// Drops elements that are not strings and keeps the order of the rest, so ["a", 1, "b"] gives "a"
// and "b". A value that is not an array gives an empty list.
std::vector<std::string> php_vec_string(const Json& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const auto& e : v)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::string default_api_path() {
    return "api/v1";
}

Result<CustDomain> read_cust_domain(const Json& v, const StrictJson* doc, std::string_view path) {
    if (!v.is_object()) return wrong_type(v, "struct CustDomain");
    if (auto d = duplicate_of(doc, path, {{"status"}, {"ip_domain"}, {"domain"}, {"open_not_safe"}}, v))
        return read_error(fmt::format("duplicate field `{}`", *d));
    CustDomain out;
    // An absent flag keeps the record's own default, whereas a present null is read by php_bool
    // and becomes false.
    if (const Json* s = member(v, "status")) out.status = php_bool(*s);
    // Null is an error for this text and for `domain` below; only a missing key gives the empty
    // string.
    auto ip = text_or(v, "ip_domain", "");
    if (!ip) return std::move(ip).error();
    out.ip_domain = std::move(ip.value());
    auto dom = text_or(v, "domain", "");
    if (!dom) return std::move(dom).error();
    out.domain = std::move(dom.value());
    if (const Json* s = member(v, "open_not_safe")) out.open_not_safe = php_bool(*s);
    return out;
}

Result<OssConfig> read_oss_config(const StrictJson& doc) {
    const Json& v = doc.value;
    if (!v.is_object()) return wrong_type(v, "struct OssConfig");
    // Repeats are looked for before any field is read, so a document with both a repeated key and
    // a wrong type reports the repeat. The path is empty because this object is the root.
    if (auto d = duplicate_of(&doc, "",
                              {{"domain"},
                               {"version"},
                               {"download"},
                               {"notes"},
                               {"crisp_id"},
                               {"api_path"},
                               {"app_name_note"},
                               {"invite_code"},
                               {"cust_domain"},
                               {"ui_control", "uiControl"}},
                              v))
        return read_error(fmt::format("duplicate field `{}`", *d));
    OssConfig out;
    const Json* domain = member(v, "domain");
    if (domain == nullptr) return read_error("missing field `domain`");
    if (!domain->is_array()) return wrong_type(*domain, "a sequence");
    // One element of the wrong type fails the whole document, in contrast to php_vec_string, which
    // skips it. An empty array passes here and is refused later by parse_oss_document.
    for (const auto& e : *domain) {
        if (!e.is_string()) return wrong_type(e, "a string");
        out.domain.push_back(e.get<std::string>());
    }
    if (const Json* ver = member(v, "version"); ver != nullptr && !ver->is_null()) {
        // The path must match the key's place in the document; with another path, keys repeated
        // inside this object would go unnoticed.
        auto r = read_version(*ver, &doc, "/version");
        if (!r) return std::move(r).error();
        out.version = std::move(r.value());
    }
    struct OptField {
        const char* key;
        std::optional<std::string>* slot;
    };
    for (const OptField& f :
         {OptField{"download", &out.download}, OptField{"notes", &out.notes},
          OptField{"crisp_id", &out.crisp_id}, OptField{"app_name_note", &out.app_name_note},
          OptField{"invite_code", &out.invite_code}}) {
        auto t = opt_text(v, f.key);
        if (!t) return std::move(t).error();
        *f.slot = std::move(t.value());
    }
    // The default applies just to a missing key. An explicit null fails, and an empty string is
    // kept as given.
    auto api = text_or(v, "api_path", default_api_path());
    if (!api) return std::move(api).error();
    out.api_path = std::move(api.value());
    if (const Json* cd = member(v, "cust_domain"); cd != nullptr && !cd->is_null()) {
        auto r = read_cust_domain(*cd, &doc, "/cust_domain");
        if (!r) return std::move(r).error();
        out.cust_domain = std::move(r.value());
    }
    // The spelling found in the document is kept for the path too, since repeats inside the object
    // are recorded under "/ui_control" or "/uiControl", whichever was written. If neither is
    // present, the lookup below finds nothing and the field stays empty.
    const char* ui_key = member(v, "ui_control") != nullptr ? "ui_control" : "uiControl";
    if (const Json* ui = member(v, ui_key); ui != nullptr && !ui->is_null()) {
        auto r = read_ui_control(*ui, &doc, join_path("", ui_key));
        if (!r) return std::move(r).error();
        out.ui_control = std::move(r.value());
    }
    return out;
}

Result<OssConfig> read_oss_config_text(std::string_view text) {
    auto parsed = parse_strict_json(text);
    if (!parsed) return std::move(parsed).error();
    return read_oss_config(parsed.value());
}

// Accepts the record in two shapes: an object read by key, or an array read by position. Both go
// through `take`, so a field follows the same conversion rules either way. For example, [1, 0]
// sets is_email_verify to 1 and is_invite_force to 0.
Result<V2bConfig> read_v2b_config(const Json& v, const StrictJson* doc, std::string_view path) {
    // The position in this list is the field number used by `take` and also the place in the array
    // form, so reordering it changes what array input means.
    static constexpr std::string_view kKeys[] = {"is_email_verify",
                                                 "is_invite_force",
                                                 "email_whitelist_suffix",
                                                 "is_recaptcha",
                                                 "recaptcha_site_key",
                                                 "app_description",
                                                 "app_url",
                                                 "logo"};
    V2bConfig out;
    // Holds the text fields from number 4 on, in key order, which is why `take` subtracts 4: field
    // 6, app_url, goes to texts[2].
    std::optional<std::string>* texts[] = {&out.recaptcha_site_key, &out.app_description, &out.app_url,
                                           &out.logo};
    auto take = [&](std::size_t field, const Json* value) -> Status {
        if (value == nullptr) return {};
        switch (field) {
            case 0:
                out.is_email_verify = php_i64(*value);
                return {};
            case 1:
                out.is_invite_force = php_i64(*value);
                return {};
            case 2:
                out.email_whitelist_suffix = php_vec_string(*value);
                return {};
            case 3:
                out.is_recaptcha = php_i64(*value);
                return {};
            default:
                // Integer, flag and list fields above tolerate a wrong type through the lenient
                // readers, but a text field takes only a string or null.
                if (value->is_null()) return {};
                if (!value->is_string()) return wrong_type(*value, "a string");
                *texts[field - 4] = value->get<std::string>();
                return {};
        }
    };
    if (v.is_object()) {
        for (std::size_t i = 0; i < 8; ++i) {
            // The repeat check runs key by key next to the reading, so whichever problem comes
            // first in kKeys order is the one reported.
            if (doc != nullptr && doc->has_duplicate(path, kKeys[i]))
                return read_error(fmt::format("duplicate field `{}`", kKeys[i]));
            if (auto s = take(i, member(v, kKeys[i])); !s) return std::move(s).error();
        }
        return out;
    }
    if (v.is_array()) {
        // Extra elements are refused, while a shorter array is accepted and the fields it does not
        // reach keep their defaults.
        if (v.size() > 8)
            return read_error(
                fmt::format("invalid length {}, expected struct V2bConfig with 8 elements", v.size()));
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto s = take(i, &v[i]); !s) return std::move(s).error();
        return out;
    }
    return wrong_type(v, "struct V2bConfig");
}

std::optional<OssConfig> parse_oss_document(std::string_view body) {
    auto decoded = utils::base64::decode(utils::white_space::trim(body));
    if (!decoded) return std::nullopt;
    // Checked on the decoded bytes, before the JSON parser sees them, since valid Base64 can carry
    // any byte sequence.
    if (!utils::utf8::is_valid(decoded.value())) return std::nullopt;
    auto cfg = read_oss_config_text(decoded.value());
    // A document without a single domain counts as unusable even though read_oss_config accepts an
    // empty list. The order matters: cfg may be dereferenced only after it is known to hold a
    // record.
    if (!cfg || cfg->domain.empty()) return std::nullopt;
    return std::move(cfg.value());
}

namespace {
// Absent text is written as null, not left out, so the set of keys stays fixed; opt_text reads
// that null back as absent.
Json opt_json(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}
}  // namespace

Json to_json(const VantrelVersion& v) {
    // Json is the ordered variant, so the order of these assignments is the order of the keys in
    // the output. That holds for the other to_json functions too.
    Json j = Json::object();
    j["windows"] = opt_json(v.windows);
    j["macos"] = opt_json(v.macos);
    j["android"] = opt_json(v.android);
    j["ios"] = opt_json(v.ios);
    return j;
}

Json to_json(const CustDomain& c) {
    Json j = Json::object();
    j["status"] = c.status;
    j["ip_domain"] = c.ip_domain;
    j["domain"] = c.domain;
    j["open_not_safe"] = c.open_not_safe;
    return j;
}

Json to_json(const UiControl& u) {
    Json j = Json::object();
    // The camel-case names are written, and read_ui_control looks these up first.
    j["showSupport"] = u.showSupport;
    j["showGiftCard"] = u.showGiftCard;
    return j;
}

// The nulls written for absent fields are ones read_oss_config accepts. api_path goes out as a
// string, which matters because its reader refuses null.
Json to_json(const OssConfig& c) {
    Json j = Json::object();
    j["domain"] = c.domain;
    j["version"] = c.version ? to_json(*c.version) : Json(nullptr);
    j["download"] = opt_json(c.download);
    j["notes"] = opt_json(c.notes);
    j["crisp_id"] = opt_json(c.crisp_id);
    j["api_path"] = c.api_path;
    j["app_name_note"] = opt_json(c.app_name_note);
    j["invite_code"] = opt_json(c.invite_code);
    j["cust_domain"] = c.cust_domain ? to_json(*c.cust_domain) : Json(nullptr);
    j["ui_control"] = c.ui_control ? to_json(*c.ui_control) : Json(nullptr);
    return j;
}

Json to_json(const V2bConfig& c) {
    Json j = Json::object();
    j["is_email_verify"] = c.is_email_verify;
    j["is_invite_force"] = c.is_invite_force;
    j["email_whitelist_suffix"] = c.email_whitelist_suffix;
    j["is_recaptcha"] = c.is_recaptcha;
    j["recaptcha_site_key"] = opt_json(c.recaptcha_site_key);
    j["app_description"] = opt_json(c.app_description);
    j["app_url"] = opt_json(c.app_url);
    j["logo"] = opt_json(c.logo);
    return j;
}

std::string write_oss_config(const OssConfig& c) {
    // An indent of -1 gives one compact line. With the `replace` handler, invalid UTF-8 in a field
    // becomes the replacement character; the default handler would throw instead.
    return to_json(c).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvessa::models::config
