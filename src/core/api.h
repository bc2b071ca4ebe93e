// The client of the core's controller (the REST API it serves on the loopback interface).
// A value: copies share one HTTP client; to talk to another address or with another secret a
// new one is built. No retries, no state between calls; every operation blocks the calling
// thread for one request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/records.h"
#include "utils/error.h"
#include "utils/http.h"

namespace corvessa::core::api {

// Fields of a PATCH /configs body; only present fields are sent, in this order.
struct ConfigPatch {
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> socks_port;
    std::optional<std::uint16_t> mixed_port;
    std::optional<bool> allow_lan;
    std::optional<std::string> mode;
    std::optional<std::string> log_level;
    std::optional<bool> ipv6;

    std::string to_body() const;  // compact JSON object
};

// Percent-encoding of a path segment or query value: ASCII letters, digits and "-._~" stay,
// every other byte becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

class MihomoApi {
public:
    // Trailing slashes of the base URL are dropped; an empty secret still counts as present.
    MihomoApi(std::string base_url, std::optional<std::string> secret);
    static MihomoApi create(std::string base_url, std::optional<std::string> secret) {
        return MihomoApi(std::move(base_url), std::move(secret));
    }

    const std::string& base_url() const { return base_url_; }
    const std::optional<std::string>& secret() const { return secret_; }

    // A request to base URL + path with the bearer header when a secret is set; not sent.
    utils::http::Request request(utils::http::Method method, std::string_view path) const;
    // Sends a request built by request() through the shared client.
    utils::http::HttpResult<utils::http::Response> send(const utils::http::Request& req) const;

    Result<VersionResponse> health_check() const;
    Result<ConfigResponse> get_config() const;
    Status patch_config(const ConfigPatch& patch) const;
    Status reload_config(std::string_view path, bool force) const;
    Result<ProxyMap> get_proxies() const;
    // PUT /proxies/{group} with {"name": proxy}; the core decides whether the choice is valid.
    Status select_proxy(std::string_view group, std::string_view proxy) const;
    Result<std::uint32_t> test_delay(std::string_view proxy, std::string_view test_url,
                                     std::uint32_t timeout_ms) const;
    Result<ConnectionsResponse> get_connections() const;
    // (upload total, download total)
    Result<std::pair<std::uint64_t, std::uint64_t>> get_traffic() const;
    Status close_connection(std::string_view id) const;
    Status close_all_connections() const;

    static constexpr std::chrono::milliseconds kClientTimeout{10000};
    static constexpr std::chrono::milliseconds kHealthTimeout{3000};

private:
    std::string base_url_;
    std::optional<std::string> secret_;
    std::shared_ptr<const utils::http::Client> client_;
};

// "401 Unauthorized": the status and its standard reason phrase.
std::string status_text(const utils::http::Response& response);

// The network error (4003) of a failed request or an unreadable answer.
AppError request_error(const utils::http::HttpError& e);
AppError parse_error(std::string message);

}  // namespace corvessa::core::api
