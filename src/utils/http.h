// The program's one HTTP client, over libcurl. A `Client` is a small value holding the settings
// that every request through it uses (time-outs, user agent, proxy, fixed name-to-address
// entries, Host override, CA bundle); `send` performs one blocking request on the calling
// thread. Certificate and host-name checks are always on; proxies come only from the client's
// own settings, never from the environment.
//
// The race/benchmark engine that fetches one document from several candidate URLs lives in
// utils/http_fetch.h and runs its requests over the same settings.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace corvessa::utils::http {

using Millis = std::chrono::milliseconds;

// A name-resolution hook: given a host name, addresses to connect to (IP literals, in order),
// or nullopt to let the system resolver answer.
using ResolveHook = std::function<std::optional<std::vector<std::string>>(const std::string& host)>;

struct ClientConfig {
    std::optional<Millis> timeout;          // whole request: connect, send, read the body
    std::optional<Millis> connect_timeout;  // connection step only
    std::string user_agent;
    // "socks5h://127.0.0.1:7890", "http://127.0.0.1:7890", ...; none means a direct connection.
    std::optional<std::string> proxy;
    // Fixed entries: requests to `host` (any port) connect to these addresses. Consulted before
    // the resolve hook.
    struct FixedAddress {
        std::string host;
        std::vector<std::string> addresses;
    };
    std::vector<FixedAddress> fixed_addresses;
    ResolveHook resolve_hook;
    // Sent as the Host header of every request; also restricts the client to HTTP/1.1.
    std::optional<std::string> host_override;
    bool http1_only = false;
    bool follow_redirects = false;
    std::vector<std::pair<std::string, std::string>> default_headers;
    // Trust anchors to verify servers with; the system store when empty.
    std::string ca_bundle_path;
};

enum class Method : std::uint8_t { Get, Post, Put, Patch, Delete };

struct Request {
    Method method = Method::Get;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<Millis> timeout;  // replaces the client's whole-request time-out
};

struct Response {
    long status = 0;
    std::string reason;  // "OK", "Not Found" (from the status line, may be empty)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool success() const { return status >= 200 && status <= 299; }
    // First header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// A failed request, with what callers need to tell the causes apart.
struct HttpError {
    enum class Kind : std::uint8_t {
        Timeout,    // the whole-request or connect time-out elapsed
        Connect,    // name resolution, connection or TLS handshake failed
        Cancelled,  // the caller's cancel flag was raised
        Other,      // anything after the connection was made (cut-off body, protocol error)
    };
    Kind kind = Kind::Other;
    int curl_code = 0;
    std::string message;  // libcurl's description with its detail, for logs and errors

    bool is_timeout() const { return kind == Kind::Timeout; }
    bool is_connect() const { return kind == Kind::Connect; }
    utils::error::SourceError to_source() const { return utils::error::SourceError{message, {}}; }
};

template <class T>
class HttpResult {
public:
    HttpResult(T v) : ok_(true), value_(std::move(v)) {}           // NOLINT
    HttpResult(HttpError e) : ok_(false), error_(std::move(e)) {}  // NOLINT
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    T& value() { return value_; }
    const T& value() const { return value_; }
    const HttpError& error() const { return error_; }

private:
    bool ok_;
    T value_{};
    HttpError error_{};
};

class Client {
public:
    Client() = default;
    explicit Client(ClientConfig config) : config_(std::make_shared<const ClientConfig>(std::move(config))) {}

    const ClientConfig& config() const;

    // One request, blocking. A non-2xx status is a Response, not an error. `cancel` (optional)
    // aborts the transfer soon after it becomes true.
    HttpResult<Response> send(const Request& request, const std::atomic<bool>* cancel = nullptr) const;
    HttpResult<Response> get(std::string url, std::optional<Millis> timeout = std::nullopt) const;

private:
    std::shared_ptr<const ClientConfig> config_;
};

// libcurl's process-wide set-up, once; called by Client and the fetch engine themselves.
void ensure_global_init();

// Trust anchors for clients whose config names none (tests point this at their own CA);
// empty restores the system store.
void set_default_ca_bundle_for_testing(std::string path);

// URL parts, by libcurl's parser. `host` keeps IPv6 brackets; `port` only when written in the
// URL and not the scheme's default. nullopt when the text is no absolute URL with a host.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
};
std::optional<UrlParts> parse_url(std::string_view url);
// The host of a URL (IPv6 hosts keep their brackets); for a text that is no URL with a host,
// the part before its first ":" (the whole text when it has none).
std::string host_of(std::string_view text);
// Port the request will use: the explicit one, else the scheme's default (80/443).
std::uint16_t effective_port(const UrlParts& parts);

// The standard reason phrase of a status ("Not Found"); empty for a status it does not know.
std::string_view reason_phrase(long status);

// "HTTP status client error (404 Not Found)" and the like, for logs of a non-2xx answer.
std::string status_error_text(const Response& response, std::string_view url);

}  // namespace corvessa::utils::http
