/*
 * Reads the site configuration from JSON text and picks the quickest of several candidate domains.
 * Reading is strict: a repeated known key or a wrong type ends it with an error and no partial
 * result, while unknown keys are passed over. to_oss_config then carries the shared fields into
 * the other configuration type. The selection functions turn each domain into its guest-config
 * URL, fetch these concurrently and map the winning URL back to its item.
 */
#include "api/gateway_site.h"

#include <initializer_list>

#include <fmt/format.h>

#include "api/gateway.h"
#include "utils/http_fetch.h"

namespace corvessa::api::gateway {

namespace {
using models::config::Json;
using models::config::member;
using models::config::opt_text;
using models::config::StrictJson;
using models::config::wrong_type;

AppError duplicate(std::string_view key) {
    return AppError::config_error(fmt::format("duplicate field `{}`", key));
}

// Returns the first repeated key in the order of the list given, not of the document, so that
// order decides which key an error names.
std::optional<std::string> repeated_key(const StrictJson& doc, std::string_view path,
                                        std::initializer_list<std::string_view> keys) {
    for (auto k : keys)
        if (doc.has_duplicate(path, k)) return std::string(k);
    return std::nullopt;
}

// A missing key means false, but an explicit null is an error, unlike the optional objects of the
// site configuration, where null counts as absent.
Result<bool> strict_flag(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    if (v == nullptr) return false;
    if (!v->is_boolean()) return wrong_type(*v, "a boolean");
    return v->get<bool>();
}

Result<GatewayCustDomainItem> read_item(const Json& v, const StrictJson& doc, const std::string& path) {
    GatewayCustDomainItem item;
    if (v.is_array()) {
        if (v.size() > 2)
            return AppError::config_error("invalid length, expected struct GatewayCustDomainItem");
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_string()) return wrong_type(v[i], "a string");
            (i == 0 ? item.ip_domain : item.domain) = v[i].get<std::string>();
        }
        return item;
    }
    if (!v.is_object()) return wrong_type(v, "struct GatewayCustDomainItem");
    // Only the object form can repeat a key, so the array form returns before this check.
    if (auto d = repeated_key(doc, path, {"ip_domain", "domain"})) return duplicate(*d);
    for (auto [key, slot] : {std::pair{"ip_domain", &item.ip_domain}, std::pair{"domain", &item.domain}}) {
        const Json* t = member(v, key);
        if (t == nullptr) continue;
        if (!t->is_string()) return wrong_type(*t, "a string");
        *slot = t->get<std::string>();
    }
    return item;
}

// Domains are read before the two flags, so with several faults the error names the one in the
// list. One bad item fails the whole object.
Result<GatewayCustDomain> read_cust_domain(const Json& v, const StrictJson& doc, const std::string& path) {
    if (!v.is_object()) return wrong_type(v, "struct GatewayCustDomain");
    if (auto d = repeated_key(doc, path, {"domains", "status", "open_not_safe"})) return duplicate(*d);
    GatewayCustDomain out;
    if (const Json* list = member(v, "domains"); list != nullptr) {
        if (!list->is_array()) return wrong_type(*list, "a sequence");
        for (const Json& e : *list) {
            // The path has "#" in place of the index, so all elements of the list share one path
            // for the duplicate check.
            auto item = read_item(e, doc, path + "/domains/#");
            if (!item) return std::move(item).error();
            out.domains.push_back(std::move(item).value());
        }
    }
    auto status = strict_flag(v, "status");
    if (!status) return std::move(status).error();
    auto not_safe = strict_flag(v, "open_not_safe");
    if (!not_safe) return std::move(not_safe).error();
    out.status = status.value();
    out.open_not_safe = not_safe.value();
    return out;
}

// Shared by both public selectors; domain_of tells it how to get the domain from an item. The
// result is empty when there are no items or when no fetch succeeds, so callers need a fallback.
template <class Item, class Pick>
std::optional<Item> select_fastest(const std::vector<Item>& items, std::string_view api_path,
                                   const SelectionOptions& options, Pick domain_of) {
    if (items.empty()) return std::nullopt;
    std::vector<std::string> urls;
    urls.reserve(items.size());
    // URLs are kept in the order of the items, so that an index into one list is valid in the
    // other.
    for (const auto& item : items) urls.push_back(build_guest_config_url(domain_of(item), api_path));
    utils::http::ConcurrentFetchRequest req;
    req.timeout = options.timeout;
    req.group_size = options.group_size;
    req.benchmark = options.benchmark;
    req.client = options.client;
    req.urls = urls;
    // A reply must also be well-formed JSON to win, so a fast HTML error page does not beat a
    // slower working domain.
    req.accept = is_complete_json;
    auto hit = utils::http::concurrent_fetch(req);
    if (!hit) return std::nullopt;
    // The fetch reports a URL, not an index. When two items give the same URL, the earlier one is
    // returned.
    for (std::size_t i = 0; i < urls.size(); ++i)
        if (urls[i] == hit->url) return items[i];
    return std::nullopt;
}
}  // namespace

// References into the parsed document are used throughout, so parsed has to stay alive until the
// end. The result owns its own values.
Result<GatewaySiteConfig> read_gateway_site_config(std::string_view text) {
    auto parsed = models::config::parse_strict_json(text);
    if (!parsed) return std::move(parsed).error();
    const StrictJson& doc = parsed.value();
    const Json& v = doc.value;
    if (!v.is_object()) return wrong_type(v, "struct GatewaySiteConfig");
    // Both spellings of the UI key are listed here, which catches one spelling written twice; the
    // check below catches one of each.
    if (auto d = repeated_key(doc, "",
                              {"version", "notes", "invite_code", "cust_domain", "ui_control", "uiControl",
                               "download", "crisp_id", "api_path"}))
        return duplicate(*d);
    // The two spellings name the same field, so having both counts as a duplicate and is reported
    // under "ui_control" whichever came second.
    if (member(v, "ui_control") != nullptr && member(v, "uiControl") != nullptr)
        return duplicate("ui_control");

    GatewaySiteConfig out;
    // Absent and null are treated alike here, as they are for cust_domain and the UI settings: the
    // field keeps its initial value.
    if (const Json* ver = member(v, "version"); ver != nullptr && !ver->is_null()) {
        auto r = models::config::read_version(*ver, &doc, "/version");
        if (!r) return std::move(r).error();
        out.version = std::move(r).value();
    }
    for (auto [key, slot] : {std::pair{"notes", &out.notes}, std::pair{"invite_code", &out.invite_code},
                             std::pair{"download", &out.download}, std::pair{"crisp_id", &out.crisp_id}}) {
        auto t = opt_text(v, key);
        if (!t) return std::move(t).error();
        *slot = std::move(t).value();
    }
    if (const Json* cd = member(v, "cust_domain"); cd != nullptr && !cd->is_null()) {
        auto r = read_cust_domain(*cd, doc, "/cust_domain");
        if (!r) return std::move(r).error();
        out.cust_domain = std::move(r).value();
    }
    // Picks the spelling that is present, so the path passed on matches the document. With neither
    // present it falls to "uiControl", which is then not found and skipped.
    const char* ui_key = member(v, "ui_control") != nullptr ? "ui_control" : "uiControl";
    if (const Json* ui = member(v, ui_key); ui != nullptr && !ui->is_null()) {
        auto r = models::config::read_ui_control(*ui, &doc, std::string("/") + ui_key);
        if (!r) return std::move(r).error();
        out.ui_control = std::move(r).value();
    }
    // Stricter than the optional objects above: a null api_path is a type error, and just a
    // missing one leaves the default.
    if (const Json* p = member(v, "api_path"); p != nullptr) {
        if (!p->is_string()) return wrong_type(*p, "a string");
        out.api_path = p->get<std::string>();
    }
    return out;
}

// cust_domain is not carried over; a caller that needs the domains or their flags has to take them
// from the site configuration itself.
models::config::OssConfig to_oss_config(const GatewaySiteConfig& site) {
    models::config::OssConfig c;
    c.version = site.version;
    c.notes = site.notes;
    c.invite_code = site.invite_code;
    c.ui_control = site.ui_control;
    c.download = site.download;
    c.crisp_id = site.crisp_id;
    c.api_path = site.api_path;
    return c;
}

// Checks the syntax without building a value or throwing. A body cut off in the middle, such as
// {"a":, is refused, while any whole JSON value passes, even a bare number; the fields are not
// looked at.
bool is_complete_json(const std::string& body) {
    return nlohmann::json::accept(body);
}

// Probes by domain alone; ip_domain plays no part in the choice but comes back with the chosen
// item.
std::optional<GatewayCustDomainItem> select_fastest_cust_domain(
    const std::vector<GatewayCustDomainItem>& items, std::string_view api_path,
    const SelectionOptions& options) {
    return select_fastest(items, api_path, options, [](const GatewayCustDomainItem& i) { return i.domain; });
}

std::optional<models::config::CustDomain> select_fastest_cust_domain_from_list(
    const std::vector<models::config::CustDomain>& items, std::string_view api_path,
    const SelectionOptions& options) {
    return select_fastest(items, api_path, options,
                          [](const models::config::CustDomain& c) { return c.domain; });
}

}  // namespace corvessa::api::gateway
