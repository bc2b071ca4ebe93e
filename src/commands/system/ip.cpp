/*
 * Finds the public IP address by racing echo services, either directly or through the local proxy
 * port, and turns their differing replies into one record. Both lookups copy the settings, then
 * repeat rounds of fetch_ip_with_race until a reply parses or the time budget is spent. The parser
 * supplies address, city and ISP; the country is added afterwards from the local GeoIP database.
 * Only the direct lookup reads and fills the shared cache, so clear_ip_cache has no effect on the
 * proxied one. Both lookups block the calling thread and sleep between rounds.
 */
#include "commands/system/ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdlib>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "commands/system/proxy.h"
#include "utils/geoip.h"
#include "utils/http_fetch.h"
#include "utils/logger.h"
#include "utils/white_space.h"

namespace corvessa::commands::system::ip {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Guards g_settings_override, which a test may replace while a lookup runs on another thread.
std::mutex g_settings_mu;
std::optional<LookupSettings> g_settings_override;

// Development and test runs only: with CORVESSA_DEV_DIR set (an installed program never has
// it), CORVESSA_IP_ECHO_URL names one echo service that both lookups ask instead of their lists,
// so that a run without outside network (the GUI tests: a server on 127.0.0.1 answering a fixed
// address) still shows an address and its country. Installed programs always ask the lists.
std::optional<std::string> dev_echo_url() {
    const char* dev = std::getenv("CORVESSA_DEV_DIR");
    const char* url = std::getenv("CORVESSA_IP_ECHO_URL");
    // An empty variable counts as unset, so the echo URL without the directory changes nothing.
    if (dev == nullptr || *dev == '\0' || url == nullptr || *url == '\0') return std::nullopt;
    return std::string(url);
}

// Returns a copy, so the lock is held only while copying and a running lookup keeps the same URLs
// and budgets through all its rounds. A test override wins outright; the environment is then not
// consulted. With the echo URL both lists shrink to that one entry, while budgets and pauses keep
// their defaults.
LookupSettings current_settings() {
    {
        std::lock_guard l(g_settings_mu);
        if (g_settings_override) return *g_settings_override;
    }
    LookupSettings s = default_lookup_settings();
    if (auto url = dev_echo_url()) s.direct_urls = s.proxied_urls = {*url};
    return s;
}

// The text under `key` of a map, when it is a text.
std::optional<std::string> text_at(const Json& map, const char* key) {
    // A failed parse gives a discarded value, which is not an object, so callers may pass it here
    // unchecked.
    if (!map.is_object()) return std::nullopt;
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool valid_address(std::string_view text) {
    // inet_pton needs NUL-terminated text, which a string_view does not promise.
    const std::string s(text);
    // The 16 bytes of an IPv6 address also have room for the 4 of an IPv4 one, so one buffer
    // serves both calls; only their success counts.
    in6_addr buf{};
    return ::inet_pton(AF_INET, s.c_str(), &buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), &buf) == 1;
}

IpInfo only_ip(std::string ip) {
    IpInfo info;
    info.ip = std::move(ip);
    return info;
}

// Takes the JSON out of a script assignment by parsing from the first '{' to the last '}':
// QZOutputJson={"ip":"x"}; gives x.
std::optional<IpInfo> parse_script_reply(const std::string& body) {
    const auto open = body.find('{');
    const auto close = body.rfind('}');
    // A last '}' that stands before the first '{' encloses nothing, and the length computed below
    // would wrap around.
    if (open == std::string::npos || close == std::string::npos || close <= open) return std::nullopt;
    Json j = Json::parse(body.substr(open, close - open + 1), nullptr, false);
    if (auto ip = text_at(j, "ip")) return only_ip(std::move(*ip));
    return std::nullopt;
}

// Reads a reply that is not JSON: either a sentence containing the marker text or the bare address
// with white space around it.
std::optional<IpInfo> parse_plain_reply(const std::string& body) {
    const std::string_view text = utils::white_space::trim(body);
    if (text.find("当前 IP") != std::string_view::npos) {
        for (std::string_view piece : utils::white_space::split(text)) {
            // The first piece with a dot decides: if it is no address once its tail is cut, the
            // reply is rejected and later pieces are not tried.
            if (piece.find('.') == std::string_view::npos) continue;
            // Cuts trailing bytes other than digits and dots, such as a comma; a multi-byte
            // punctuation mark goes byte by byte. Text in front of the address stays and makes the
            // check fail.
            while (!piece.empty() && !((piece.back() >= '0' && piece.back() <= '9') || piece.back() == '.'))
                piece.remove_suffix(1);
            if (valid_address(piece)) return only_ip(std::string(piece));
            return std::nullopt;
        }
        return std::nullopt;
    }
    if (valid_address(text)) return only_ip(std::string(text));
    return std::nullopt;
}

// Tells the services apart by the keys they send. The order matters: "connection" is tested before
// "org", so a reply with both is read by from_ipwhois, which looks for the ISP inside
// "connection".
std::optional<IpInfo> parse_json_reply(const Json& j) {
    if (auto origin = text_at(j, "origin")) {
        // "origin" may list several addresses, as in "a, b", of which the first is taken. Without
        // a comma find gives npos and substr keeps the whole text. An invalid address falls
        // through to the tests below.
        const std::string_view first = std::string_view(*origin).substr(0, origin->find(','));
        const std::string_view ip = utils::white_space::trim(first);
        if (valid_address(ip)) return only_ip(std::string(ip));
    }
    if (j.is_object() && j.contains("query")) {
        auto query = text_at(j, "query");
        if (!query) return std::nullopt;
        IpInfo info = only_ip(std::move(*query));
        info.city = text_at(j, "city");
        info.isp = text_at(j, "isp");
        return info;
    }
    if (j.is_object() && j.contains("connection")) return IpInfo::from_ipwhois(j);
    if (j.is_object() && j.contains("org")) return IpInfo::from_ipinfo(j);
    // Also covers replies with little more than "ip"; a number, array or other non-object gives
    // nullopt here.
    return IpInfo::from_ipwhois(j);
}

std::string debug_code(const std::optional<std::string>& code) {
    return code ? fmt::format("Some(\"{}\")", *code) : std::string("None");
}

// A duration as the log shows it: "21.504s", "850ms".
std::string debug_duration(Clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    // Pads the fraction to its full width before dropping trailing zeros, otherwise leading zeros
    // would be lost: 1'050'000 ns is 1 ms and 50'000 ns, padded to "050000", shown as "1.05ms". A
    // zero fraction drops the point too, as in "850ms".
    auto with_fraction = [](long long whole, long long frac, int digits, const char* unit) {
        std::string f = fmt::format("{:0{}}", frac, digits);
        while (!f.empty() && f.back() == '0') f.pop_back();
        return f.empty() ? fmt::format("{}{}", whole, unit) : fmt::format("{}.{}{}", whole, f, unit);
    };
    if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "µs");
    return fmt::format("{}ns", ns);
}

// Fills country and countryCode from the local database.
void add_country(IpInfo& info, const char* tag) {
    // Cleared first, so an address the database does not know ends with both fields empty.
    info.country.reset();
    info.country_code.reset();
    if (auto code = utils::geoip::lookup_country_code(info.ip)) {
        CLOG_DEBUG("{} GeoIP lookup: {} -> {}", tag, info.ip, *code);
        // The name has to be made before the next line moves the code away.
        info.country = country_code_to_name(*code);
        info.country_code = std::move(code);
    }
}

// The array size is written out, so a new entry needs the count raised as well. Keys are upper
// case, as country_code_to_name compares them after upper-casing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kCountryNames{{
    {"CN", "中国"},   {"HK", "香港"},     {"TW", "台湾"},       {"MO", "澳门"},   {"US", "美国"},
    {"JP", "日本"},   {"KR", "韩国"},     {"SG", "新加坡"},     {"GB", "英国"},   {"DE", "德国"},
    {"FR", "法国"},   {"NL", "荷兰"},     {"RU", "俄罗斯"},     {"CA", "加拿大"}, {"AU", "澳大利亚"},
    {"IN", "印度"},   {"BR", "巴西"},     {"IT", "意大利"},     {"ES", "西班牙"}, {"CH", "瑞士"},
    {"SE", "瑞典"},   {"NO", "挪威"},     {"FI", "芬兰"},       {"DK", "丹麦"},   {"PL", "波兰"},
    {"AT", "奥地利"}, {"BE", "比利时"},   {"IE", "爱尔兰"},     {"PT", "葡萄牙"}, {"CZ", "捷克"},
    {"GR", "希腊"},   {"TR", "土耳其"},   {"UA", "乌克兰"},     {"PH", "菲律宾"}, {"TH", "泰国"},
    {"VN", "越南"},   {"MY", "马来西亚"}, {"ID", "印度尼西亚"}, {"NZ", "新西兰"}, {"ZA", "南非"},
    {"AE", "阿联酋"}, {"IL", "以色列"},   {"MX", "墨西哥"},     {"AR", "阿根廷"},
}};

}  // namespace

// --- records ---

std::optional<IpInfo> IpInfo::from_ipwhois(const Json& value) {
    auto ip = text_at(value, "ip");
    if (!ip) return std::nullopt;
    IpInfo info = only_ip(std::move(*ip));
    info.city = text_at(value, "city");
    // Calling find is fine here because text_at has already found "ip", which proves that value is
    // an object.
    auto connection = value.find("connection");
    if (connection != value.end()) info.isp = text_at(*connection, "isp");
    // The top-level "isp" is only a fallback for a reply whose "connection" is absent or holds no
    // text under that key.
    if (!info.isp) info.isp = text_at(value, "isp");
    return info;
}

std::optional<IpInfo> IpInfo::from_ipinfo(const Json& value) {
    auto ip = text_at(value, "ip");
    if (!ip) return std::nullopt;
    IpInfo info = only_ip(std::move(*ip));
    info.city = text_at(value, "city");
    // This reply shape carries the provider's name under "org".
    info.isp = text_at(value, "org");
    return info;
}

void to_json(nlohmann::ordered_json& j, const IpInfo& info) {
    // An absent value becomes a JSON null, so all five keys are present in the output;
    // ordered_json keeps them in the order assigned below.
    auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
    j = nlohmann::ordered_json::object();
    j["ip"] = info.ip;
    j["country"] = opt(info.country);
    j["countryCode"] = opt(info.country_code);
    j["city"] = opt(info.city);
    j["isp"] = opt(info.isp);
}

// --- cache ---

std::optional<RealIpCache::Entry> RealIpCache::get() const {
    // The key type std::monostate has a single value, so {} names the same slot in every call and
    // a new store replaces the previous answer.
    auto e = cache_.get_any({});
    if (!e) return std::nullopt;
    return Entry{std::move(e->value), e->stored_at};
}
std::optional<IpInfo> RealIpCache::fresh() const {
    return cache_.get_fresh({});
}
void RealIpCache::store(IpInfo info, Clock::time_point at, std::chrono::seconds life) {
    cache_.put({}, std::move(info), life, std::nullopt, at);
}
void RealIpCache::clear() {
    cache_.clear();
}
RealIpCache& REAL_IP_CACHE() {
    // Allocated once and not deleted, so the cache stays usable for code that still runs during
    // static destruction.
    static RealIpCache* cache = new RealIpCache();
    return *cache;
}

// --- parsing and fetching ---

IpParser create_ip_parser() {
    // The marker test must come first: the script form is not valid JSON and would otherwise end
    // in parse_plain_reply, which cannot read it. A bare address fails to parse as JSON and so
    // reaches the plain reader. The lambda captures nothing, so calls share no state.
    return [](const std::string& body) -> std::optional<IpInfo> {
        if (body.find("QZOutputJson") != std::string::npos) return parse_script_reply(body);
        Json j = Json::parse(body, nullptr, false);
        if (j.is_discarded()) return parse_plain_reply(body);
        return parse_json_reply(j);
    };
}

std::optional<IpInfo> fetch_ip_with_race(std::chrono::milliseconds timeout, const utils::http::Client& client,
                                         const std::vector<std::string>& urls) {
    utils::http::FetchOptions options;
    options.timeout = timeout;
    options.group_size = 0;
    options.benchmark = false;
    const IpParser parser = create_ip_parser();
    auto won = utils::http::fetch_fastest<IpInfo>(client, urls, options, parser);
    if (!won) return std::nullopt;
    return std::move(won->value);
}

// Upper-cases ASCII letters only: "jp" gives "日本", while "usa", not being two letters long, comes
// back as "USA".
std::string country_code_to_name(std::string_view code) {
    std::string upper(code);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.size() == 2) {
        for (const auto& [k, name] : kCountryNames)
            if (k == upper) return std::string(name);
    }
    return upper;
}

// A service added to either list must answer in a form create_ip_parser understands, or its
// replies can never win the race. The budgets keep the defaults of LookupSettings.
LookupSettings default_lookup_settings() {
    LookupSettings s;
    s.direct_urls = {
        "https://vv.video.qq.com/checktime?otype=json",
        "https://myip.ipip.net/",
        "https://api.ipify.org/?format=json",
        "https://ifconfig.me/ip",
        "http://ip-api.com/json",
        "https://ipwho.is/",
        "https://ipinfo.io/json",
    };
    s.proxied_urls = {
        "http://httpbin.org/ip",  "http://icanhazip.com/",
        "https://ipwho.is/",      "https://api.ipify.org/?format=json",
        "https://ifconfig.me/ip", "https://ipinfo.io/json",
        "https://ipapi.co/json",
    };
    return s;
}

// Passing nullopt restores the normal settings. A lookup already under way keeps the copy it took
// at its start.
void set_lookup_settings_for_testing(std::optional<LookupSettings> settings) {
    std::lock_guard l(g_settings_mu);
    g_settings_override = std::move(settings);
}

// --- commands ---

Result<IpInfo> get_real_ip() {
    const LookupSettings s = current_settings();
    if (auto cached = REAL_IP_CACHE().fresh()) {
        CLOG_DEBUG("[get_real_ip] Returning cached IP: {}", cached->ip);
        return std::move(*cached);
    }

    // No proxy of any kind, no user agent, no time-out of its own: each request has the race's.
    const utils::http::Client client{utils::http::ClientConfig{}};

    const auto start = Clock::now();
    std::optional<IpInfo> info;
    for (;;) {
        // The budget is checked only between rounds and does not cut one short. With the defaults,
        // rounds that use their full 5 s start at 0, 6.5 and 13 s, and the error comes at about
        // 19.5 s.
        if (Clock::now() - start >= s.direct_budget) return AppError::internal("获取真实 IP 超时");
        info = fetch_ip_with_race(s.direct_request_timeout, client, s.direct_urls);
        if (info) break;
        std::this_thread::sleep_for(s.retry_pause);
    }

    add_country(*info, "[get_real_ip]");
    // Stored after add_country, so a cached answer already has its country. Failures return
    // earlier and are not cached, so the next call asks again.
    REAL_IP_CACHE().store(*info, Clock::now(), s.cache_life);
    CLOG_INFO("[get_real_ip] Got real IP: {}, country: {}", info->ip, debug_code(info->country_code));
    return std::move(*info);
}

Result<IpInfo> get_proxy_ip() {
    const LookupSettings s = current_settings();
    // Read anew on each call, so a changed port takes effect with the next lookup.
    const std::uint16_t port = proxy::get_current_mixed_port();
    const std::string proxy_address = fmt::format("socks5h://127.0.0.1:{}", port);
    CLOG_INFO("[get_proxy_ip] Using SOCKS5h proxy: {}", proxy_address);
    if (!utils::http::parse_url(proxy_address))
        return AppError::internal(fmt::format("创建代理失败: {}", "invalid proxy address"));

    utils::http::ClientConfig config;
    config.proxy = proxy_address;  // the proxy resolves host names
    config.user_agent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36";
    config.connect_timeout = std::chrono::seconds(5);
    config.timeout = std::chrono::seconds(8);
    // One client serves all the rounds, so the port stays fixed until this call returns.
    const utils::http::Client client{std::move(config)};

    const auto start = Clock::now();
    unsigned attempts = 0;
    std::optional<IpInfo> info;
    for (;;) {
        // As in get_real_ip, a round in progress is not cut short: full 6 s rounds start at 0, 7.5
        // and 15 s, and the error follows at about 22.5 s after 3 attempts.
        if (Clock::now() - start >= s.proxied_budget) {
            CLOG_WARN("[get_proxy_ip] SOCKS5h proxy failed after {} attempts ({})", attempts,
                      debug_duration(Clock::now() - start));
            return AppError::internal("获取代理 IP 超时");
        }
        ++attempts;
        info = fetch_ip_with_race(s.proxied_request_timeout, client, s.proxied_urls);
        if (info) break;
        CLOG_DEBUG("[get_proxy_ip] Attempt {} race_fetch failed, retrying...", attempts);
        std::this_thread::sleep_for(s.retry_pause);
    }

    add_country(*info, "[get_proxy_ip]");
    CLOG_INFO("[get_proxy_ip] Got IP via proxy: {}, country: {} (attempt {})", info->ip,
              debug_code(info->country_code), attempts);
    return std::move(*info);
}

void clear_ip_cache() {
    REAL_IP_CACHE().clear();
    CLOG_DEBUG("[clear_ip_cache] Cache cleared");
}

std::vector<CommandRow> rows() {
    return {
        {"get_real_ip", Mode::Task, [](Call&) { return respond(get_real_ip()); }},
        {"get_proxy_ip", Mode::Task, [](Call&) { return respond(get_proxy_ip()); }},
        {"clear_ip_cache", Mode::Task,
         [](Call&) {
             clear_ip_cache();
             // The command has no result of its own, so success is reported as null.
             return Reply::resolve(commands::Json(nullptr));
         }},
    };
}

}  // namespace corvessa::commands::system::ip
