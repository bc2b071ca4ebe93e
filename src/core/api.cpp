/*
 * Turns calls on the core's controller into HTTP requests and their answers into typed values or
 * AppErrors. Operations share one path: request() joins the URL and the bearer header,
 * json_request() adds a body for changes, and send() passes the result to the client. A failed
 * transfer then goes through request_error() and an unreadable body through parse_error(), while
 * an operation that checks the status picks its own error for a refusal. The members are set in
 * the constructor and the methods are const, so an operation leaves nothing behind for the next
 * one.
 */
#include "core/api.h"

#include <strings.h>

#include <nlohmann/json.hpp>

#include "utils/logger.h"

namespace corvessa::core::api {

namespace http = utils::http;

namespace {

http::Request json_request(const MihomoApi& api, http::Method m, std::string_view path, std::string body) {
    http::Request r = api.request(m, path);
    bool has_type = false;
    // The length is compared first because strncasecmp looks at 12 bytes only; a longer name that
    // merely starts with content-type would otherwise match.
    for (const auto& [k, v] : r.headers)
        if (k.size() == 12 && strncasecmp(k.c_str(), "content-type", 12) == 0) has_type = true;
    if (!has_type) r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
}

// A failure status of a configuration change: 5002 with the core's answer as message.
AppError config_refused(const http::Response& resp) {
    return AppError::validation("config", resp.body);
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes must be unsigned: as a signed char, 0xE9 would be negative and c >> 4 would index
    // before the start of kHex.
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high half comes first: '/' is 0x2F, so 2 and 15 give "%2F", and a group named
            // "a/b" stays one path segment.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string ConfigPatch::to_body() const {
    // Starting from an object makes an empty patch "{}"; a default-constructed value would be
    // written as "null".
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (port) j["port"] = *port;
    if (socks_port) j["socks-port"] = *socks_port;
    if (mixed_port) j["mixed-port"] = *mixed_port;
    if (allow_lan) j["allow-lan"] = *allow_lan;
    if (mode) j["mode"] = *mode;
    if (log_level) j["log-level"] = *log_level;
    if (ipv6) j["ipv6"] = *ipv6;
    // With the replace handler, ill-formed UTF-8 in mode or log_level becomes U+FFFD; the default
    // handler would throw out of dump().
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string status_text(const http::Response& response) {
    std::string_view reason = http::reason_phrase(response.status);
    // The server's own phrase is used only when the standard table has none; without either, the
    // bare number is returned, such as "599".
    if (reason.empty()) reason = response.reason;
    if (reason.empty()) return std::to_string(response.status);
    return fmt::format("{} {}", response.status, reason);
}

AppError request_error(const http::HttpError& e) {
    return AppError::request_failed(e.to_source());
}

AppError parse_error(std::string message) {
    return AppError::request_failed(
        utils::error::SourceError{"error decoding response body: " + message, {message}});
}

// Paths begin with a slash, so trailing ones are trimmed here: "host//" plus "/version" gives
// "host/version".
MihomoApi::MihomoApi(std::string base_url, std::optional<std::string> secret)
    : base_url_(std::move(base_url)), secret_(std::move(secret)) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
    http::ClientConfig cfg;
    // This is the client's general limit; health_check() and test_delay() set their own on the
    // request.
    cfg.timeout = kClientTimeout;
    client_ = std::make_shared<const http::Client>(std::move(cfg));
}

http::Request MihomoApi::request(http::Method method, std::string_view path) const {
    http::Request r;
    r.method = method;
    // The path is appended as it stands, so callers must supply the leading slash and encode
    // variable parts beforehand.
    r.url = base_url_ + std::string(path);
    // Whatever the secret holds; a value the HTTP layer refuses fails when the request is sent.
    if (secret_) r.headers.emplace_back("Authorization", "Bearer " + *secret_);
    return r;
}

http::HttpResult<http::Response> MihomoApi::send(const http::Request& req) const {
    return client_->send(req);
}

Result<VersionResponse> MihomoApi::health_check() const {
    http::Request r = request(http::Method::Get, "/version");
    r.timeout = kHealthTimeout;
    auto resp = send(r);
    if (!resp.ok()) {
        const auto& e = resp.error();
        CLOG_WARN("[Core API] Health check request failed: {}, timeout={}, connect={}, status={}", e.message,
                  e.is_timeout(), e.is_connect(), "None");
        return request_error(e);
    }
    if (!resp.value().success()) {
        CLOG_WARN("Health check returned non-success status: {}", status_text(resp.value()));
        // Something answered, but not with success, so this is reported as a core that is not
        // ready instead of a network error.
        return AppError::process_not_ready();
    }
    auto parsed = read_version_response(resp.value().body);
    if (!parsed.ok()) {
        CLOG_WARN("Health check response parse failed: {}", parsed.error);
        return parse_error(parsed.error);
    }
    return std::move(*parsed.value);
}

Result<ConfigResponse> MihomoApi::get_config() const {
    auto resp = send(request(http::Method::Get, "/configs"));
    if (!resp.ok()) return request_error(resp.error());
    auto parsed = read_config_response(resp.value().body);
    if (!parsed.ok()) return parse_error(parsed.error);
    return std::move(*parsed.value);
}

Status MihomoApi::patch_config(const ConfigPatch& patch) const {
    auto resp = send(json_request(*this, http::Method::Patch, "/configs", patch.to_body()));
    if (!resp.ok()) return request_error(resp.error());
    if (!resp.value().success()) return config_refused(resp.value());
    return {};
}

Status MihomoApi::reload_config(std::string_view path, bool force) const {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["path"] = std::string(path);
    body["payload"] = "";
    // The force flag travels in the query, while the file path sits in the JSON body and so needs
    // no percent-encoding.
    auto resp = send(json_request(*this, http::Method::Put, force ? "/configs?force=true" : "/configs",
                                  body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    if (!resp.ok()) return request_error(resp.error());
    if (!resp.value().success()) return config_refused(resp.value());
    return {};
}

Result<ProxyMap> MihomoApi::get_proxies() const {
    auto resp = send(request(http::Method::Get, "/proxies"));
    if (!resp.ok()) return request_error(resp.error());
    auto parsed = read_proxies_response(resp.value().body);
    if (!parsed.ok()) return parse_error(parsed.error);
    return std::move(*parsed.value);
}

Status MihomoApi::select_proxy(std::string_view group, std::string_view proxy) const {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["name"] = std::string(proxy);
    // The group is part of the URL and must be encoded; the proxy name goes into the body as plain
    // JSON text.
    auto resp = send(json_request(*this, http::Method::Put, "/proxies/" + percent_encode(group),
                                  body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    if (!resp.ok()) return request_error(resp.error());
    if (!resp.value().success())
        return AppError::internal(
            fmt::format("选择代理失败: {} - {}", status_text(resp.value()), resp.value().body));
    return {};
}

Result<std::uint32_t> MihomoApi::test_delay(std::string_view proxy, std::string_view test_url,
                                            std::uint32_t timeout_ms) const {
    http::Request r =
        request(http::Method::Get, fmt::format("/proxies/{}/delay?url={}&timeout={}", percent_encode(proxy),
                                               percent_encode(test_url), timeout_ms));
    // The core gets timeout_ms and the request one second more, so the core's own timeout answer
    // can still arrive: 5000 gives 6000. Widening before the addition matters, since 4294967295 +
    // 1000 would wrap to 999 in 32 bits.
    r.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms) + 1000);
    auto resp = send(r);
    if (!resp.ok()) return request_error(resp.error());
    // This test must precede the general one, which would report a 504 as a network error naming
    // the proxy.
    if (resp.value().status == 504) return AppError::process_not_ready();
    if (!resp.value().success()) return AppError::network_4001(std::string(proxy));
    auto parsed = read_delay_response(resp.value().body);
    if (!parsed.ok()) return parse_error(parsed.error);
    return *parsed.value;
}

Result<ConnectionsResponse> MihomoApi::get_connections() const {
    auto resp = send(request(http::Method::Get, "/connections"));
    if (!resp.ok()) return request_error(resp.error());
    auto parsed = read_connections_response(resp.value().body);
    if (!parsed.ok()) {
        CLOG_ERROR("[get_connections] Parse error: {}", parsed.error);
        return parse_error(parsed.error);
    }
    return std::move(*parsed.value);
}

Result<std::pair<std::uint64_t, std::uint64_t>> MihomoApi::get_traffic() const {
    // The totals come with the connection list, so each call fetches and parses all of it; errors
    // pass through unchanged.
    auto c = get_connections();
    if (!c.ok()) return std::move(c).error();
    return std::make_pair(c->upload_total, c->download_total);
}

Status MihomoApi::close_connection(std::string_view id) const {
    // Encoded like every other path segment: an id is the core's text and may hold any byte.
    auto resp = send(request(http::Method::Delete, "/connections/" + percent_encode(id)));
    if (!resp.ok()) return request_error(resp.error());
    if (!resp.value().success())
        return AppError::internal(fmt::format("关闭连接失败: {}", status_text(resp.value())));
    return {};
}

Status MihomoApi::close_all_connections() const {
    // Without an id segment the request addresses all connections at once.
    auto resp = send(request(http::Method::Delete, "/connections"));
    if (!resp.ok()) return request_error(resp.error());
    if (!resp.value().success())
        return AppError::internal(fmt::format("关闭所有连接失败: {}", status_text(resp.value())));
    return {};
}

}  // namespace corvessa::core::api
