// The public IP address as the outside world sees it, directly (cached for five minutes) and
// through the proxy core's mixed port, with its country from the local GeoIP database.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "utils/error.h"
#include "utils/expiring_cache.h"
#include "utils/http.h"

namespace corvessa::commands::system::ip {

struct IpInfo {
    std::string ip;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::string> city;
    std::optional<std::string> isp;

    // {"ip","country","countryCode","city","isp"}, absent values as null.
    static std::optional<IpInfo> from_ipwhois(const nlohmann::json& value);
    static std::optional<IpInfo> from_ipinfo(const nlohmann::json& value);
    bool operator==(const IpInfo&) const = default;
};
void to_json(nlohmann::ordered_json& j, const IpInfo& info);

inline constexpr std::chrono::seconds kRealIpCacheLife{300};

// The direct lookup's answer and when it was stored (monotonic clock); fresh while younger than
// its lifetime.
class RealIpCache {
public:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        IpInfo info;
        Clock::time_point stored_at;
    };
    std::optional<Entry> get() const;
    std::optional<IpInfo> fresh() const;
    void store(IpInfo info, Clock::time_point at, std::chrono::seconds life = kRealIpCacheLife);
    void clear();

private:
    utils::expiring::ExpiringCache<std::monostate, IpInfo> cache_{utils::expiring::Edge::Open};
};
RealIpCache& REAL_IP_CACHE();

// The reply parser: response body -> IpInfo (ip, city and isp only), or nullopt.
using IpParser = std::function<std::optional<IpInfo>(const std::string& body)>;
IpParser create_ip_parser();

// Asks every URL at once; the first reply the parser accepts wins.
std::optional<IpInfo> fetch_ip_with_race(std::chrono::milliseconds timeout, const utils::http::Client& client,
                                         const std::vector<std::string>& urls);

// Simplified-Chinese name of a common country, else the upper-cased code.
std::string country_code_to_name(std::string_view code);

// The echo services and the time budgets. Production values below; tests point the lists at
// their own servers and shorten the budgets.
struct LookupSettings {
    std::vector<std::string> direct_urls;
    std::vector<std::string> proxied_urls;
    std::chrono::milliseconds direct_budget{15000};
    std::chrono::milliseconds direct_request_timeout{5000};
    std::chrono::milliseconds proxied_budget{20000};
    std::chrono::milliseconds proxied_request_timeout{6000};
    std::chrono::milliseconds retry_pause{1500};
    std::chrono::seconds cache_life = kRealIpCacheLife;
};
LookupSettings default_lookup_settings();
void set_lookup_settings_for_testing(std::optional<LookupSettings> settings);

Result<IpInfo> get_real_ip();
Result<IpInfo> get_proxy_ip();
void clear_ip_cache();

// get_real_ip, get_proxy_ip, clear_ip_cache.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::system::ip
