// Records of the service's remote configuration: the object-storage document (OssConfig and its
// parts) and the panel's guest configuration (V2bConfig), with the lenient readers the panel's
// data needs (numbers and booleans that arrive as texts, and so on).
//
// Reading is strict about structure (types of texts, keys given twice) and lenient about
// booleans and integers. Readers return the record or a config error whose text names the
// problem ("missing field `domain`", "duplicate field `ui_control`", "invalid type: ...").
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/domain_mask_record.h"
#include "utils/error.h"

namespace corvessa::models::config {

using Json = nlohmann::ordered_json;

// A parsed JSON text that remembers which keys were given more than once, per object.
// Object paths are "/"-joined keys from the root ("" for the root, "/data", "/ui_control");
// array elements add "/#".
struct StrictJson {
    Json value;
    std::set<std::string> duplicates;  // "path|key"
    bool has_duplicate(std::string_view path, std::string_view key) const;
};
// Parses exactly one JSON value (white space around it allowed).
Result<StrictJson> parse_strict_json(std::string_view text);

// Lenient readers.
bool php_bool(const Json& value);
std::int64_t php_i64(const Json& value);
std::vector<std::string> php_vec_string(const Json& value);
// The same reader over JSON text; fails only on malformed JSON.
Result<bool> php_bool_from_text(std::string_view text);

std::string default_api_path();  // "api/v1"

struct VantrelVersion {
    std::optional<std::string> windows;
    std::optional<std::string> macos;
    std::optional<std::string> android;
    std::optional<std::string> ios;
    bool operator==(const VantrelVersion&) const = default;
};

// The custom-domain record is the domain mask's own input; the configuration names it here.
using CustDomain = utils::domain_mask::CustDomain;

struct UiControl {
    bool showSupport = true;
    bool showGiftCard = true;
    bool operator==(const UiControl&) const = default;
};

struct OssConfig {
    std::vector<std::string> domain;
    std::optional<VantrelVersion> version;
    std::optional<std::string> download;
    std::optional<std::string> notes;
    std::optional<std::string> crisp_id;
    std::string api_path = "api/v1";
    std::optional<std::string> app_name_note;
    std::optional<std::string> invite_code;
    std::optional<CustDomain> cust_domain;
    std::optional<UiControl> ui_control;
    bool operator==(const OssConfig&) const = default;
};

// The panel's guest configuration.
struct V2bConfig {
    std::int64_t is_email_verify = 0;
    std::int64_t is_invite_force = 0;
    std::vector<std::string> email_whitelist_suffix;
    std::int64_t is_recaptcha = 0;
    std::optional<std::string> recaptcha_site_key;
    std::optional<std::string> app_description;
    std::optional<std::string> app_url;
    std::optional<std::string> logo;
    bool operator==(const V2bConfig&) const = default;
};

// Readers. `doc` carries the duplicate-key record; `path` names the value's place in it.
Result<OssConfig> read_oss_config(const StrictJson& doc);
Result<OssConfig> read_oss_config_text(std::string_view text);
Result<CustDomain> read_cust_domain(const Json& value, const StrictJson* doc = nullptr,
                                    std::string_view path = "");
Result<VantrelVersion> read_version(const Json& value, const StrictJson* doc = nullptr,
                                    std::string_view path = "");
Result<UiControl> read_ui_control(const Json& value, const StrictJson* doc = nullptr,
                                  std::string_view path = "");
// The reader's message for a value of the wrong JSON type: "invalid type: map, expected {what}".
AppError wrong_type(const Json& value, std::string_view expected);
// The member of an object, or nullptr when it is absent.
const Json* member(const Json& obj, std::string_view key);
// Optional text: absent or null gives none, a string gives itself, anything else fails.
Result<std::optional<std::string>> opt_text(const Json& obj, std::string_view key);
Result<V2bConfig> read_v2b_config(const Json& value, const StrictJson* doc = nullptr,
                                  std::string_view path = "");

// The object-storage document as a link serves it: white space, strict padded Base64, UTF-8,
// one JSON object. nullopt for anything else.
std::optional<OssConfig> parse_oss_document(std::string_view body);

// Written forms (compact, fixed key order, absent values as null).
Json to_json(const VantrelVersion& v);
Json to_json(const CustDomain& c);
Json to_json(const UiControl& u);
Json to_json(const OssConfig& c);
Json to_json(const V2bConfig& c);
std::string write_oss_config(const OssConfig& c);

}  // namespace corvessa::models::config
