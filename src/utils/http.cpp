/*
 * Runs HTTP requests over libcurl's easy interface and supplies the URL, host and status helpers
 * that go with them. Client::send builds one EasyTransfer per call; its setup turns the client's
 * config and the request into libcurl options, and the static callbacks fill in the response while
 * the transfer runs. Afterwards take_response hands that response over, or error_from sorts the
 * libcurl code into an HttpError kind. The transfer object and any request body must stay in place
 * until the transfer ends, because libcurl keeps pointers to them. The default CA path is shared
 * by the whole process and guarded by a mutex.
 */
#include "utils/http.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "utils/http_internal.h"

namespace corvessa::utils::http {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 0x7f.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Host as a name lookup sees it: no brackets, no trailing dots, lower case.
std::string canonical_host(std::string_view host) {
    // "[::1]" becomes "::1", and "Example.COM." ends up as "example.com", so different spellings
    // of one host compare equal in setup.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return lower(host);
}

// Control characters other than tab are refused: a CR or LF inside the value would end the header
// line early. Bytes from 0x80 up pass, and so does an empty value.
bool valid_header_value(std::string_view v) {
    return std::none_of(v.begin(), v.end(),
                        [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// "host:port:addr,addr" for CURLOPT_RESOLVE; IPv6 literals in brackets.
std::string resolve_entry(const std::string& host, std::uint16_t port,
                          const std::vector<std::string>& addrs) {
    std::string out = fmt::format("{}:{}:", host, port);
    for (std::size_t i = 0; i < addrs.size(); ++i) {
        const std::string& a = addrs[i];
        if (i) out += ',';
        // A colon marks an IPv6 literal. Finding one also proves the text is not empty, so front()
        // is valid here.
        if (a.find(':') != std::string::npos && a.front() != '[')
            out += fmt::format("[{}]", a);
        else
            out += a;
    }
    return out;
}

// Guards the string behind default_ca_bundle(). As a function-local static it is built on first
// use, whatever the order in which other globals are initialised.
std::mutex& ca_mutex() {
    static std::mutex m;
    return m;
}
// Returns a reference to the shared string, so callers hold ca_mutex() for as long as they read or
// write through it.
std::string& default_ca_bundle() {
    static std::string path;
    return path;
}

}  // namespace

// The views point at string literals and stay valid for the life of the program. An empty result
// means "unknown status", which status_error_text tests for and take_response simply stores.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// Affects transfers set up after this call; each transfer takes its own copy of the path in setup.
void set_default_ca_bundle_for_testing(std::string path) {
    std::lock_guard lock(ca_mutex());
    default_ca_bundle() = std::move(path);
}

void ensure_global_init() {
    // call_once makes threads that arrive together wait until the first one has finished the
    // set-up, so none goes on to create a handle too early.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> Response::header(std::string_view name) const {
    // The wanted name is lowered once and each stored name during the scan. The value is returned
    // as a copy, so it does not depend on the response's lifetime.
    const std::string want = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == want) return v;
    return std::nullopt;
}

// A 404 without its own reason gives "HTTP client error (404 Not Found) for url (...)". A 599
// without one is not in the table and gives "HTTP server error 599 for url (...)". Statuses below
// 400 are labelled "status".
std::string status_error_text(const Response& response, std::string_view url) {
    const std::string_view reason =
        response.reason.empty() ? reason_phrase(response.status) : response.reason;
    const char* kind = response.status >= 500   ? "server error"
                       : response.status >= 400 ? "client error"
                                                : "status";
    if (reason.empty()) return fmt::format("HTTP {} {} for url ({})", kind, response.status, url);
    return fmt::format("HTTP {} ({} {}) for url ({})", kind, response.status, reason, url);
}

std::optional<UrlParts> parse_url(std::string_view url) {
    ensure_global_init();
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<UrlParts> out;
    // curl_url_set needs zero-terminated text, which a string_view does not promise.
    const std::string text(url);
    // No default scheme: a bare "host/path" is not a URL here.
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        // The pointers start as null so that the curl_free calls below are valid even when a part
        // was never fetched; curl_free ignores null.
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        char* path = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && *host != '\0') {
            UrlParts p;
            p.scheme = lower(scheme);
            p.host = lower(host);
            // Without a default-port flag libcurl reports an error when the URL names no port, and
            // p.port then stays unset.
            if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port != nullptr) {
                const unsigned long n = std::strtoul(port, nullptr, 10);
                const bool is_default = (p.scheme == "http" && n == 80) || (p.scheme == "https" && n == 443);
                if (!is_default && n <= 65535) p.port = static_cast<std::uint16_t>(n);
            }
            if (curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path != nullptr) p.path = path;
            out = std::move(p);
        }
        // libcurl allocated these strings. They are freed here on success and failure alike, after
        // their contents were copied into p.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
        curl_free(path);
    }
    curl_url_cleanup(u);
    return out;
}

std::string host_of(std::string_view text) {
    if (auto parts = parse_url(text)) return parts->host;
    const auto colon = text.find(':');
    return std::string(colon == std::string_view::npos ? text : text.substr(0, colon));
}

// Schemes other than https fall back to 80. The port is also part of the key that setup hands to
// CURLOPT_RESOLVE, so it has to be the one the request really connects to.
std::uint16_t effective_port(const UrlParts& parts) {
    if (parts.port) return *parts.port;
    return parts.scheme == "https" ? 443 : 80;
}

const ClientConfig& Client::config() const {
    // A default-constructed client has no config pointer; all such clients share this constant, so
    // the returned reference is valid in both cases.
    static const ClientConfig kDefault;
    return config_ ? *config_ : kDefault;
}

HttpResult<Response> Client::send(const Request& request, const std::atomic<bool>* cancel) const {
    // The handle lives for this one call, so connections are not reused between calls, and each
    // return path frees it through the destructor.
    internal::EasyTransfer transfer;
    if (auto err = transfer.setup(*this, request, cancel)) return *err;
    const CURLcode rc = curl_easy_perform(transfer.handle());
    if (rc != CURLE_OK) return transfer.error_from(rc);
    return transfer.take_response();
}

// Uses the default GET method and passes no cancel flag, so only a time-out can cut the request
// short. An unset timeout leaves the client's own in force.
HttpResult<Response> Client::get(std::string url, std::optional<Millis> timeout) const {
    Request r;
    r.url = std::move(url);
    r.timeout = timeout;
    return send(r);
}

namespace internal {

// A handle that could not be created is not reported here; setup checks for null and returns the
// error.
EasyTransfer::EasyTransfer() {
    ensure_global_init();
    easy_ = curl_easy_init();
}

// The easy handle goes first because it still refers to both lists. curl_slist_free_all accepts
// null, so a transfer that never built them is fine.
EasyTransfer::~EasyTransfer() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
    curl_slist_free_all(resolve_);
}

// libcurl may call this many times per response, so the data is appended. Returning anything other
// than the full byte count would make libcurl abort the transfer.
size_t EasyTransfer::on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<EasyTransfer*>(self);
    t->response_.body.append(data, size * n);
    return size * n;
}

size_t EasyTransfer::on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<EasyTransfer*>(self);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // rfind with position 0 is a prefix test: it looks for "HTTP/" at the start of the line only.
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after 100 Continue or a followed redirect): start over.
        t->response_.headers.clear();
        t->response_.reason.clear();
        const auto sp1 = line.find(' ');
        // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the reason is "Not Found". A
        // line without a second space leaves the reason empty, and take_response then fills it
        // from the table.
        const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 != std::string_view::npos) t->response_.reason = std::string(line.substr(sp2 + 1));
        return size * n;
    }
    const auto colon = line.find(':');
    // Lines without a colon, such as the blank line that ends the headers, are skipped but still
    // count as consumed.
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        t->response_.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * n;
}

// A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which error_from maps to
// Cancelled. Relaxed ordering is enough because the flag guards no other data.
int EasyTransfer::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<EasyTransfer*>(self);
    return (t->cancel_ != nullptr && t->cancel_->load(std::memory_order_relaxed)) ? 1 : 0;
}

// Returns an error only when there is no handle. The client's config strings are copied by libcurl
// or by this object, but the request body and the cancel flag are used in place and must outlive
// the transfer.
std::optional<HttpError> EasyTransfer::setup(const Client& client, const Request& request,
                                             const std::atomic<bool>* cancel) {
    if (easy_ == nullptr)
        return HttpError{HttpError::Kind::Other, CURLE_FAILED_INIT, "failed to create a transfer"};
    const ClientConfig& cfg = client.config();
    CURL* e = easy_;
    cancel_ = cancel;

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    // Keeps libcurl from using signals for time-outs, which is needed when several threads run
    // transfers.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, cfg.follow_redirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);

    const std::optional<Millis> timeout = request.timeout ? request.timeout : cfg.timeout;
    // libcurl reads 0 as "no time-out", so zero or negative values are raised to 1 ms.
    if (timeout)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<Millis::rep>(1, timeout->count())));
    if (cfg.connect_timeout)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max<Millis::rep>(1, cfg.connect_timeout->count())));
    if (!cfg.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, cfg.user_agent.c_str());

    // Proxies only from our own settings: an explicit empty proxy and an explicit no-proxy
    // list keep libcurl from reading http_proxy/https_proxy/all_proxy/no_proxy.
    if (cfg.proxy) {
        curl_easy_setopt(e, CURLOPT_PROXY, cfg.proxy->c_str());
        // An empty list exempts no host, so everything goes through the configured proxy.
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    } else {
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    }

    // Certificates and host names are always verified.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate matches the host name.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!cfg.ca_bundle_path.empty()) {
        ca_path_ = cfg.ca_bundle_path;
    } else {
        // The path is copied while the lock is held, so a later change of the default cannot
        // affect this transfer.
        std::lock_guard lock(ca_mutex());
        ca_path_ = default_ca_bundle();
    }
    if (!ca_path_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_path_.c_str());

    const bool http1 = cfg.http1_only || cfg.host_override.has_value();
    // 2TLS offers HTTP/2 on https connections only; plain http stays on HTTP/1.1.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, http1 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS);

    // curl_slist_append copies the text, so the temporary strings may die at once. Client defaults
    // are added before the request's own headers, and neither replaces the other in the list.
    for (const auto& [k, v] : cfg.default_headers)
        headers_ = curl_slist_append(headers_, fmt::format("{}: {}", k, v).c_str());
    if (cfg.host_override && valid_header_value(*cfg.host_override))
        headers_ = curl_slist_append(headers_, fmt::format("Host: {}", *cfg.host_override).c_str());
    for (const auto& [k, v] : request.headers)
        headers_ = curl_slist_append(headers_, fmt::format("{}: {}", k, v).c_str());
    // A name with nothing after the colon removes that header. Otherwise libcurl may send "Expect:
    // 100-continue" with larger bodies and wait for an interim answer.
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);

    switch (request.method) {
        case Method::Get:
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Post:
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            break;
        case Method::Put:
            // CUSTOMREQUEST changes only the method word; whether a body is sent is decided by the
            // POSTFIELDS options below.
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
            break;
        case Method::Patch:
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PATCH");
            break;
        case Method::Delete:
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
    }
    if (request.body) {
        // The explicit size lets a body contain zero bytes. libcurl does not copy POSTFIELDS, so
        // request.body must stay unchanged until the transfer is over.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == Method::Post) {
        // Without these fields libcurl would try to read the body of a POST through its read
        // callback, which defaults to standard input.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }

    // Fixed name-to-address entries first, then the resolve hook; both only without a proxy
    // (a proxy resolves names itself).
    if (!cfg.proxy && (!cfg.fixed_addresses.empty() || cfg.resolve_hook)) {
        if (auto parts = parse_url(request.url)) {
            const std::string host = canonical_host(parts->host);
            std::optional<std::vector<std::string>> addrs;
            // There is no early exit, so the last matching entry with addresses wins. The hook is
            // asked only when no entry matched.
            for (const auto& f : cfg.fixed_addresses)
                if (canonical_host(f.host) == host && !f.addresses.empty()) addrs = f.addresses;
            if (!addrs && cfg.resolve_hook) addrs = cfg.resolve_hook(host);
            // An empty answer from the hook counts as no answer, and the system resolver is used.
            if (addrs && !addrs->empty()) {
                // Both spellings of the host as libcurl may match it (with and without brackets).
                resolve_ = curl_slist_append(
                    resolve_, resolve_entry(parts->host, effective_port(*parts), *addrs).c_str());
                // libcurl keeps a pointer to this list, so it is held in resolve_ and freed only
                // in the destructor.
                curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_);
            }
        }
    }

    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &EasyTransfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &EasyTransfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    if (cancel != nullptr) {
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &EasyTransfer::on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
        // Progress callbacks are off by default; without this line the cancel flag would never be
        // looked at.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }
    return std::nullopt;
}

// Call once, after a successful transfer: the response is moved out, so a second call would not
// return the body again.
Response EasyTransfer::take_response() {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    response_.status = status;
    if (response_.reason.empty()) response_.reason = std::string(reason_phrase(status));
    return std::move(response_);
}

HttpError EasyTransfer::error_from(CURLcode code) const {
    HttpError err;
    err.curl_code = static_cast<int>(code);
    const std::string base = curl_easy_strerror(code);
    // errbuf_ holds libcurl's detail for this transfer and may be empty, in which case the general
    // text for the code stands alone.
    err.message = errbuf_[0] != '\0' ? fmt::format("{}: {}", base, errbuf_) : base;
    switch (code) {
        // Covers both the whole-request and the connect time-out, since libcurl reports the same
        // code for them.
        case CURLE_OPERATION_TIMEDOUT:
            err.kind = HttpError::Kind::Timeout;
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            err.kind = HttpError::Kind::Cancelled;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_PROXY:
            err.kind = HttpError::Kind::Connect;
            break;
        // Takes failures such as a body cut off midway or more than 10 redirects.
        default:
            err.kind = HttpError::Kind::Other;
            break;
    }
    return err;
}

}  // namespace internal

}  // namespace corvessa::utils::http
