// The stand-in service: plain HTTP (and optionally HTTPS) listeners on 127.0.0.1 that answer
// like the service's object storage and panel. Every listener has a name; answers come from
// per-path rules that tests script (status, body, delay), else from the areas' defaults
// (object-storage document, guest configuration, ...). Each request is counted per listener
// and path, with the requests whose client went away while the answer was delayed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
class Server;
}  // namespace httplib

namespace corvessa::testbed::panel {

using Json = nlohmann::ordered_json;

// One scripted answer: Rule{status, body, content_type, delay_ms}; `times` and `headers` are set
// on the value afterwards.
struct Rule {
    Rule() = default;
    Rule(int status_, std::string body_ = {}, std::string content_type_ = "application/json",
         int delay_ms_ = 0)
        : status(status_),
          body(std::move(body_)),
          content_type(std::move(content_type_)),
          delay_ms(delay_ms_) {}

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    int delay_ms = 0;  // the status line goes out at once, the body after the delay
    int times = 0;     // 0: every request; N: only the next N requests, then the rule is gone
    std::vector<std::pair<std::string, std::string>> headers;  // extra answer headers
};

// One request as it arrived (the admin endpoints' own requests are not kept).
struct RecordedRequest {
    std::uint64_t seq = 0;  // 1, 2, ... in arrival order
    std::string listener;
    std::string method;
    std::string path;   // decoded path, without the query
    std::string query;  // raw query text after "?", as sent (still percent-encoded)
    std::vector<std::pair<std::string, std::string>> headers;  // by name; repeats in arrival order
    std::string body;
    std::string header(const std::string& name) const;  // first value, case-insensitive; "" if absent
};

// What an area answers for a request, or nullopt when the path is not its own.
using AreaHandler =
    std::function<std::optional<Rule>(const std::string& listener, const httplib::Request& req)>;

struct Counter {
    std::uint64_t requests = 0;
    std::uint64_t aborted = 0;  // the client closed the connection before the delayed body
    std::string last_host;      // Host header of the last request
    std::string last_user_agent;
};

class Standin {
public:
    Standin();
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    // Listeners on 127.0.0.1; port 0 picks a free one. Returns the bound port, or -1.
    int add_http_listener(const std::string& name, int port);
    int add_https_listener(const std::string& name, int port, const std::string& cert_file,
                           const std::string& key_file);
    int port_of(const std::string& name) const;
    std::map<std::string, int> ports() const;

    // Rules: `listener` "*" applies to every listener without a rule of its own.
    void set_rule(const std::string& listener, const std::string& path, Rule rule);
    void clear_rule(const std::string& listener, const std::string& path);
    void clear_rules();
    // Area defaults, matched by path prefix after the rules.
    void add_area(const std::string& path_prefix, AreaHandler handler);

    // Shared data of the areas.
    void set_oss_document(Json document);
    Json oss_document() const;
    void set_guest_config(Json config);
    Json guest_config() const;

    Counter counter(const std::string& listener, const std::string& path) const;
    std::uint64_t total_requests() const;
    // Requests to `path` on every listener together.
    std::uint64_t count(const std::string& path) const;
    void reset_counters();

    // The request log: every request but the admin endpoints', oldest first (the last 10000).
    // An empty path or listener matches all.
    std::vector<RecordedRequest> requests(const std::string& path = "",
                                          const std::string& listener = "") const;
    void clear_requests();

    // Answers a request that did not come over a listener of its own (the gateway's forwarded
    // panel requests): kept in the log and counted under `record_as`, answered as `listener`.
    std::optional<Rule> forward(const std::string& record_as, const std::string& listener,
                                const httplib::Request& req);

    void stop();

private:
    void record(const std::string& listener, const httplib::Request& req);
    struct Listener;
    void handle(const std::string& listener, const httplib::Request& req, void* res);
    std::optional<Rule> answer_for(const std::string& listener, const httplib::Request& req);
    int start(const std::string& name, std::unique_ptr<httplib::Server> server, int port);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Rule> rules_;
    std::vector<std::pair<std::string, AreaHandler>> areas_;
    std::map<std::pair<std::string, std::string>, Counter> counters_;
    std::vector<RecordedRequest> log_;
    std::uint64_t next_seq_ = 1;
    Json oss_document_;
    Json guest_config_;
    std::vector<std::unique_ptr<Listener>> listeners_;
};

// The areas. Each installs its defaults on the stand-in.
void install_oss_area(Standin& s);
void install_guest_area(Standin& s);
// The platform gateway: "/client/{id}/getSiteConfig" answers the site configuration and
// "/client/{id}/api/push" forwards an enciphered panel request to the other areas (logged under
// "<listener>/gateway") and enciphers the answer, gzip-packed when `gzip` is on.
struct GatewayOptions {
    std::string client_id;
    std::string key_base64;  // Base64 of a 16- or 32-byte AES-GCM key
    Json site_config = Json::object();
    bool gzip = true;
};
void install_gateway_area(Standin& s, GatewayOptions options);
// The gateway's enciphered form: Base64 of nonce, ciphertext and tag ("" when the key is bad).
std::string gateway_seal(const std::string& key_base64, const std::string& plain);
std::optional<std::string> gateway_open(const std::string& key_base64, const std::string& text);
std::string gzip_pack(const std::string& data);

// Admin endpoints on one listener: scripting over HTTP for processes that do not link the
// stand-in (the demo set-up, end-to-end tests).
void install_admin_area(Standin& s);

// A rule from its JSON form {"status", "body", "content_type", "delay_ms", "times", "headers"}.
Rule rule_from_json(const Json& j);

// Standard padded Base64.
std::string base64_encode(const std::string& bytes);

}  // namespace corvessa::testbed::panel
