/*
 * Turns DNS TXT records into gateway settings and keeps the last useful result in the metadata
 * store. A lookup first tries the cache, then takes the host names one by one; for each name it
 * starts one task per resolver and waits on a shared, mutex-guarded meeting point. Each task
 * resolves, decodes and filters on its own, and takes the lock only to report. A record passes
 * through joining, Base64, UTF-8 and strict JSON checks before its entries are merged. Failures on
 * the way are logged and end in an empty configuration, so callers test for emptiness and not for
 * an error.
 */
#include "api/gateway_txt.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "constants.h"
#include "platform/runtime.h"
#include "state/file.h"
#include "utils/base64.h"
#include "utils/logger.h"
#include "utils/time.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace corvessa::api::gateway {

namespace {
using models::config::CustDomain;
using models::config::Json;
using models::config::StrictJson;
using models::config::wrong_type;

// Only ASCII capitals change, whatever the locale: 'C' is 67, and 67 - 65 + 97 gives 99, 'c'. Both
// cache keys are built from this text, so a changed display name makes earlier cache entries
// unreachable.
std::string lower_display_name() {
    std::string s = constants::display_name();
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

AppError duplicate(std::string_view key) {
    return AppError::config_error(fmt::format("duplicate field `{}`", key));
}

// The pointer leads into `obj` and is good only while the parsed document lives. A key that is
// present with a JSON null gives a non-null pointer, so the type checks later refuse it; only a
// missing key counts as absent.
const Json* member(const Json& obj, std::string_view key) {
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

// No conversion is tried: 1 or "true" is a type error here, not true.
Result<bool> strict_flag(const Json& v) {
    if (!v.is_boolean()) return wrong_type(v, "a boolean");
    return v.get<bool>();
}

Result<std::string> text_of(const Json& v) {
    if (!v.is_string()) return wrong_type(v, "a string");
    return v.get<std::string>();
}

// One custom-domain item: an object, or an array of up to four values in key order.
Result<CustDomain> read_item(const Json& v, const StrictJson& doc, const std::string& path) {
    // The order of this table is also the index that `take` switches on: 0 and 3 are flags, 1 and
    // 2 are texts. Reordering it without changing `take` would put values into the wrong fields.
    static constexpr const char* kKeys[] = {"status", "ip_domain", "domain", "open_not_safe"};
    CustDomain out;
    auto take = [&out](std::size_t i, const Json& value) -> Status {
        if (i == 0 || i == 3) {
            auto f = strict_flag(value);
            if (!f) return std::move(f).error();
            (i == 0 ? out.status : out.open_not_safe) = f.value();
        } else {
            auto t = text_of(value);
            if (!t) return std::move(t).error();
            (i == 1 ? out.ip_domain : out.domain) = std::move(t).value();
        }
        return {};
    };
    if (v.is_array()) {
        if (v.size() > 4) return AppError::config_error("invalid length, expected struct TxtCustDomainItem");
        for (std::size_t i = 0; i < v.size(); ++i)
            if (Status s = take(i, v[i]); !s) return std::move(s).error();
        return out;
    }
    if (!v.is_object()) return wrong_type(v, "struct TxtCustDomainItem");
    for (std::size_t i = 0; i < 4; ++i) {
        // Duplicates have to be asked of the strict document, because the JSON object itself holds
        // a single value per key. A missing key is no error here; `usable` drops incomplete items
        // later.
        if (doc.has_duplicate(path, kKeys[i])) return duplicate(kKeys[i]);
        if (const Json* m = member(v, kKeys[i]); m != nullptr)
            if (Status s = take(i, *m); !s) return std::move(s).error();
    }
    return out;
}

Result<std::vector<CustDomain>> read_items(const Json& v, const StrictJson& doc, const std::string& path) {
    if (!v.is_array()) return wrong_type(v, "a sequence");
    std::vector<CustDomain> out;
    for (const Json& e : v) {
        // The path names "some element" without its index, so the duplicate check does not tell
        // items apart. One bad item fails the whole list anyway.
        auto item = read_item(e, doc, path + "/#");
        if (!item) return std::move(item).error();
        out.push_back(std::move(item).value());
    }
    return out;
}

Result<std::vector<std::string>> read_texts(const Json& v) {
    if (!v.is_array()) return wrong_type(v, "a sequence");
    std::vector<std::string> out;
    for (const Json& e : v) {
        auto t = text_of(e);
        if (!t) return std::move(t).error();
        out.push_back(std::move(t).value());
    }
    return out;
}

struct RecordForm {
    std::vector<CustDomain> items;
    std::vector<std::string> urls;
};

// The object form {"cust_domain": [...], "platform_gateway_url": [...]}, also as an array of
// up to two values in that order.
Result<RecordForm> read_object_form(const StrictJson& doc) {
    // Both lists are optional: a missing one stays a null pointer and ends as an empty list. An
    // empty object is therefore a valid record that contributes nothing.
    const Json& v = doc.value;
    RecordForm out;
    const Json* items = nullptr;
    const Json* urls = nullptr;
    if (v.is_array()) {
        // A bare list of three or more items also ends here; `parse_payload` discards this error
        // and reads the list again as plain items.
        if (v.size() > 2)
            return AppError::config_error("invalid length, expected struct TxtCustDomainRecord");
        if (!v.empty()) items = &v[0];
        if (v.size() > 1) urls = &v[1];
    } else if (v.is_object()) {
        for (auto k : {"cust_domain", "platform_gateway_url"})
            if (doc.has_duplicate("", k)) return duplicate(k);
        items = member(v, "cust_domain");
        urls = member(v, "platform_gateway_url");
    } else {
        return wrong_type(v, "struct TxtCustDomainRecord");
    }
    if (items != nullptr) {
        // The path must match the shape that was read, since duplicate keys inside the items are
        // looked up under it.
        auto r = read_items(*items, doc, v.is_array() ? "/#" : "/cust_domain");
        if (!r) return std::move(r).error();
        out.items = std::move(r).value();
    }
    if (urls != nullptr) {
        auto r = read_texts(*urls);
        if (!r) return std::move(r).error();
        out.urls = std::move(r).value();
    }
    return out;
}

bool usable(const CustDomain& c) {
    return c.status && !c.domain.empty() && !c.ip_domain.empty();
}

// One record's contribution, or the reason it has none.
Result<RecordForm> parse_payload(const std::string& joined) {
    // The steps depend on each other: white space round the Base64 is trimmed first, and the
    // decoded bytes must be valid UTF-8 before they are parsed as JSON.
    auto decoded = utils::base64::decode(utils::white_space::trim(joined));
    if (!decoded) return AppError::config_error(fmt::format("invalid base64: {}", decoded.error().text()));
    if (!utils::utf8::is_valid(decoded.value()))
        return AppError::config_error("invalid UTF-8: invalid utf-8 sequence");
    auto doc = models::config::parse_strict_json(decoded.value());
    if (!doc) return std::move(doc).error();
    // The object form is tried first, and a bare list of items falls through. For [{"status":
    // true, ...}] the first element would have to be the item list, but it is an object, so
    // `read_items` refuses it and the second reading takes the whole array. When both readings
    // fail, the reported reason is that of the bare list.
    if (auto object_form = read_object_form(doc.value())) return std::move(object_form).value();
    auto bare = read_items(doc.value().value, doc.value(), "");
    if (!bare) return std::move(bare).error();
    return RecordForm{std::move(bare).value(), {}};
}

// The race's meeting point: the first usable configuration, and how many lookups still run.
struct Race {
    // Guards `winner` and `running`; `cv` is notified after each change to them.
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::pair<std::string, TxtGatewayConfig>> winner;
    std::size_t running = 0;
};

std::string elapsed_text(std::chrono::steady_clock::duration d) {
    // 250 ms is written as "250.0ms" and 1500 ms as "1.5s"; the unit changes at 1000 ms.
    const double ms = std::chrono::duration<double, std::milli>(d).count();
    if (ms >= 1000.0) return fmt::format("{:.1f}s", ms / 1000.0);
    return fmt::format("{:.1f}ms", ms);
}

void lookup_task(const std::shared_ptr<Race>& race, const Resolver& resolver, const std::string& name) {
    const auto start = std::chrono::steady_clock::now();
    // The slow work, resolving and parsing, is done without the lock, so resolvers do not hold
    // each other up.
    auto records = resolve_txt(resolver, name);
    std::optional<TxtGatewayConfig> config;
    if (!records) {
        CLOG_DEBUG("[Gateway TXT] {} failed: {}", resolver.label, records.error().display());
    } else {
        CLOG_INFO("[Gateway TXT] {} resolved {} TXT record(s) in {}", resolver.label, records.value().size(),
                  elapsed_text(std::chrono::steady_clock::now() - start));
        TxtGatewayConfig parsed = parse_txt_records(resolver.label, records.value());
        if (parsed.empty())
            CLOG_DEBUG("[Gateway TXT] {} returned empty", resolver.label);
        else
            config = std::move(parsed);
    }
    std::lock_guard lock(race->mu);
    // Only the first usable configuration is kept; later ones are dropped. A failed or empty
    // lookup does not set a winner but still counts down below, which lets the waiter stop early
    // once the last task is done.
    if (config && !race->winner) race->winner.emplace(resolver.label, std::move(*config));
    --race->running;
    race->cv.notify_all();
}
}  // namespace

std::string txt_config_key() {
    return lower_display_name() + "_txt_gateway_config";
}

std::string txt_time_key() {
    return lower_display_name() + "_txt_cache_time";
}

TxtGatewayConfig parse_txt_records(std::string_view label, const std::vector<TxtRecord>& records) {
    TxtGatewayConfig out;
    for (const auto& record : records) {
        std::string joined;
        // One DNS character string holds at most 255 bytes, so a longer payload arrives in several
        // chunks. They are joined without a separator before decoding, because a single chunk need
        // not be valid Base64.
        for (const auto& chunk : record) joined += chunk;
        if (!utils::utf8::is_valid(joined)) {
            CLOG_WARN("[Gateway TXT] {} invalid UTF-8: {}", label, "invalid utf-8 sequence");
            continue;
        }
        auto form = parse_payload(joined);
        if (!form) {
            CLOG_WARN("[Gateway TXT] {} parse failed: {}", label, form.error().display());
            continue;
        }
        // Unusable items are dropped one by one, while a malformed item has already failed its
        // whole record in `parse_payload`.
        for (auto& item : form.value().items)
            if (usable(item)) out.cust_domains.push_back(std::move(item));
        for (const auto& url : form.value().urls) {
            const std::string_view t = utils::white_space::trim(url);
            if (!t.empty()) out.platform_gateway_urls.emplace_back(t);
        }
    }
    return out;
}

std::string write_txt_config(const TxtGatewayConfig& config) {
    Json j = Json::object();
    j["cust_domains"] = Json::array();
    for (const auto& c : config.cust_domains) j["cust_domains"].push_back(models::config::to_json(c));
    j["platform_gateway_urls"] = config.platform_gateway_urls;
    return j.dump();
}

Result<TxtGatewayConfig> read_txt_config(std::string_view text) {
    // Unlike `parse_txt_records`, nothing is skipped here: one bad entry fails the whole text, and
    // the cache loader treats that as a miss.
    auto doc = models::config::parse_strict_json(text);
    if (!doc) return std::move(doc).error();
    const Json& v = doc.value().value;
    if (!v.is_object()) return wrong_type(v, "struct TxtGatewayConfig");
    const Json* domains = member(v, "cust_domains");
    const Json* urls = member(v, "platform_gateway_urls");
    if (domains == nullptr) return AppError::config_error("missing field `cust_domains`");
    if (urls == nullptr) return AppError::config_error("missing field `platform_gateway_urls`");
    if (!domains->is_array()) return wrong_type(*domains, "a sequence");
    TxtGatewayConfig out;
    for (const Json& d : *domains) {
        auto c = models::config::read_cust_domain(d);
        if (!c) return std::move(c).error();
        out.cust_domains.push_back(std::move(c).value());
    }
    auto texts = read_texts(*urls);
    if (!texts) return std::move(texts).error();
    out.platform_gateway_urls = std::move(texts).value();
    return out;
}

std::optional<TxtGatewayConfig> load_txt_config_from_cache() {
    auto& meta = state::file::STATE_FILE_MANAGER();
    const auto stamp = meta.get_metadata(txt_time_key());
    // A missing or unreadable stamp, an expired one and unreadable settings all give the same
    // answer, nothing, and the caller goes to the network.
    if (!stamp) return std::nullopt;
    const auto saved = utils::time::parse_rfc3339(*stamp);
    if (!saved) return std::nullopt;
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(utils::time::now() - saved.value()).count();
    // Age is in whole seconds and the limit itself still counts as fresh: 300 is accepted, 301 is
    // not.
    if (age > kTxtCacheLifetime.count()) {
        CLOG_DEBUG("[Gateway TXT] Cache expired ({}s > {}s)", age, kTxtCacheLifetime.count());
        return std::nullopt;
    }
    const auto text = meta.get_metadata(txt_config_key());
    if (!text) return std::nullopt;
    auto config = read_txt_config(*text);
    if (!config) return std::nullopt;
    CLOG_DEBUG("[Gateway TXT] Loaded config from cache ({}s old)", age);
    return std::move(config).value();
}

Status save_txt_config_to_cache(const TxtGatewayConfig& config) {
    auto& meta = state::file::STATE_FILE_MANAGER();
    // The settings go first and the stamp last. If the first write fails, the stamp is not
    // renewed, so older settings do not gain a new lifetime.
    if (Status s = meta.set_metadata(txt_config_key(), write_txt_config(config)); !s) return s;
    const std::string now = utils::time::format_rfc3339(utils::time::now(), utils::time::Fraction::Auto,
                                                        utils::time::Suffix::PlusZero);
    if (Status s = meta.set_metadata(txt_time_key(), now); !s) return s;
    CLOG_DEBUG("[Gateway TXT] Saved config to cache");
    return {};
}

TxtGatewayConfig fetch_txt_gateway_config(std::string_view name_in) {
    const std::string name(utils::white_space::trim(name_in));
    CLOG_INFO("[Gateway TXT] Resolving via UDP+DoH race: {}", name);
    // The state is shared because tasks may outlive this call: after a win or a timeout the slower
    // lookups still finish and report to it. For the same reason each task captures its own copies
    // of the resolver and the name.
    auto race = std::make_shared<Race>();
    const std::vector<Resolver> table = resolver_table();
    // Set before the first task starts. Otherwise an early finisher would count down from zero, or
    // the waiter could see zero and give up. An empty table leaves it at zero, and the wait ends
    // at once.
    race->running = table.size();
    for (const auto& resolver : table)
        platform::runtime::spawn([race, resolver, name] { lookup_task(race, resolver, name); });
    const auto deadline = std::chrono::steady_clock::now() + kTxtRaceTimeout;
    std::unique_lock lock(race->mu);
    // The result is the predicate's last value, so false means the deadline passed with lookups
    // still running and no winner.
    const bool decided =
        race->cv.wait_until(lock, deadline, [&] { return race->winner.has_value() || race->running == 0; });
    if (race->winner) {
        // Moving the contents out leaves the optional engaged, so a late task still sees a winner
        // and does not store its own.
        auto [label, config] = std::move(*race->winner);
        CLOG_INFO("[Gateway TXT] Race winner: {}, cust_domains={}, gateway_urls={}", label,
                  config.cust_domains.size(), config.platform_gateway_urls.size());
        return config;
    }
    if (decided) {
        CLOG_WARN("[Gateway TXT] All DNS servers failed or returned empty");
    } else {
        CLOG_WARN("[Gateway TXT] DNS race timeout (8s)");
    }
    return {};
}

TxtGatewayConfig fetch_txt_gateway_config_cached(const std::vector<std::string>& names) {
    // The cache is not tied to a host name: while it is fresh it answers for whatever list is
    // passed, even an empty one.
    if (auto cached = load_txt_config_from_cache()) {
        CLOG_INFO("[Gateway TXT] Using cached config");
        return std::move(*cached);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (utils::white_space::trim(names[i]).empty()) continue;
        CLOG_INFO("[Gateway TXT] Trying host {}/{}: {}", i + 1, names.size(), names[i]);
        // Each name may block for the full race timeout, so three silent hosts can take about 24
        // seconds.
        TxtGatewayConfig config = fetch_txt_gateway_config(names[i]);
        if (!config.empty()) {
            // A failed write is only logged; the configuration is still returned, and the next
            // call has to resolve again.
            if (Status s = save_txt_config_to_cache(config); !s)
                CLOG_WARN("[Gateway TXT] Failed to cache config: {}", s.error().display());
            return config;
        }
        CLOG_WARN("[Gateway TXT] {} returned empty config, trying next", names[i]);
    }
    CLOG_WARN("[Gateway TXT] All hosts failed, returning empty config");
    return {};
}

}  // namespace corvessa::api::gateway
