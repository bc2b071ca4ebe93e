#include "controller.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "log.h"

namespace corvessa::testbed::core {

namespace {

const char* const kBodyInvalid = "Body invalid";

void send_json(httplib::Response& res, int status, const ojson& body) {
    res.status = status;
    res.set_content(render_json(body), "application/json");
}

void send_error(httplib::Response& res, int status, std::string_view message) {
    send_json(res, status, ojson{{"message", message}});
}

void no_content(httplib::Response& res) {
    res.status = 204;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Path segments of the raw target, each percent-decoded on its own, so that an encoded "/"
// stays inside its segment (as the core's router does with the raw path).
std::optional<std::vector<std::string>> segments(const std::string& target) {
    // The query is cut off first, since it may contain slashes of its own. For
    // /proxies/a%2Fb/delay?timeout=500 the result is proxies, a/b and delay.
    std::string path = target.substr(0, target.find('?'));
    std::vector<std::string> out;
    if (path.empty() || path[0] != '/') return std::nullopt;
    // The root gives an empty list, which differs from nullopt: handle serves the first and
    // answers 404 to the second.
    if (path == "/") return out;
    std::size_t start = 1;
    while (true) {
        const auto slash = path.find('/', start);
        const std::string raw =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::string seg;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%') {
                // Both hex digits must be present, so the bounds test comes before the reads. %2F
                // gives 2 * 16 + 15 = 47, the slash; a cut-off or non-hex escape rejects the whole
                // target.
                if (i + 2 >= raw.size() || hex_value(raw[i + 1]) < 0 || hex_value(raw[i + 2]) < 0)
                    return std::nullopt;
                seg += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
                i += 2;
            } else {
                seg += raw[i];
            }
        }
        // Empty segments are kept, so /version/ yields "version" and "", and handle answers 404
        // because of the empty one.
        out.push_back(seg);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// Differences are collected over the full length instead of stopping at the first one, so the time
// taken does not depend on where two texts of equal length part. Different lengths return at once.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Decodes a request body as the core's JSON decoder would: an empty body or bad JSON fails.
std::optional<nlohmann::json> decode_body(const std::string& body) {
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    try {
        // A body of null parses to a JSON null inside the optional, not to nullopt; proxy_select
        // accepts it, while the two configs handlers refuse it as no object.
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// "", "*", "200", "200/204", "200,204", "200-299" (and lists of ranges).
bool valid_expected(const std::string& s) {
    if (s.empty() || s == "*") return true;
    static const std::regex kRanges(R"(^\d+(-\d+)?([/,]\d+(-\d+)?)*$)");
    if (!std::regex_match(s, kRanges)) return false;
    std::string num;
    // The appended comma closes the last number, so "200-299" checks 200 at the dash and 299 at
    // the end. The pattern above demands a digit before a separator, so num is not empty when it
    // is read, and the length test keeps std::stol from throwing on a long run of digits.
    for (char c : s + ",") {
        if (c >= '0' && c <= '9') {
            num += c;
        } else {
            if (num.size() > 5 || std::stol(num) > 65535) return false;
            num.clear();
        }
    }
    return true;
}

std::optional<int> parse_int16(const std::string& s) {
    // At most six digits are let through, so std::stol cannot overflow; the range test then
    // refuses values such as 40000. An empty text fails the pattern, which is how a missing
    // timeout parameter becomes an error in proxy_delay.
    static const std::regex kInt(R"(^[+-]?\d{1,6}$)");
    if (!std::regex_match(s, kInt)) return std::nullopt;
    const long v = std::stol(s);
    if (v < -32768 || v > 32767) return std::nullopt;
    return static_cast<int>(v);
}

// Starts from the defaults and lets the configured keys replace or extend them. The values go
// through dump and parse to turn nlohmann::json into ojson.
ojson tun_json(const nlohmann::json& configured) {
    ojson tun{{"enable", false},       {"device", ""},
              {"stack", "gVisor"},     {"dns-hijack", ojson::array()},
              {"auto-route", false},   {"auto-detect-interface", false},
              {"strict-route", false}, {"mtu", 0}};
    for (auto it = configured.begin(); it != configured.end(); ++it)
        tun[it.key()] = ojson::parse(it.value().dump());
    return tun;
}

}  // namespace

// cpp-httplib listens with a queue of 5 connections. The real core takes the system's full queue,
// and a "test all" over a large subscription opens thousands of connections at once: with 5,
// most of them overflow the queue, wait for the kernel's retries (1 s, 2 s, ...) and a tenth
// of the tests end in the client's time-out. Listening again on the bound socket deepens it.
static void deepen_listen_queue(std::uint16_t port) {
    // The listening socket is found by trying the descriptors one by one: getsockopt fails for
    // files and closed numbers, and SO_ACCEPTCONN is 0 for connected sockets. What remains is
    // matched by IPv4 family and by port, which getsockname gives in network byte order.
    for (int fd = 0; fd < 4096; ++fd) {
        int listening = 0;
        socklen_t len = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening == 0) continue;
        sockaddr_storage ss{};
        socklen_t slen = sizeof ss;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &slen) != 0 || ss.ss_family != AF_INET)
            continue;
        if (ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port) == port) (void)::listen(fd, SOMAXCONN);
    }
}

Controller::Controller(CoreState& state, ConnectionTable& table, Inbounds& inbounds,
                       ControllerOptions options)
    : state_(state),
      table_(table),
      inbounds_(inbounds),
      options_(std::move(options)),
      server_(std::make_unique<httplib::Server>()) {
    // Delay tests sleep in their handler; enough workers for a whole "test all" at once.
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // One handler is registered for all six methods because routing is done in handle on the raw
    // target; the library matches its patterns against the decoded path, where an encoded slash
    // can no longer be told apart. The lambda captures this, so the object has to stay in place
    // while the server runs.
    auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_->Get(".*", h);
    server_->Put(".*", h);
    server_->Patch(".*", h);
    server_->Delete(".*", h);
    server_->Post(".*", h);
    server_->Options(".*", h);
}

Controller::~Controller() {
    // stop ends the accept loop; joining first would wait for a loop that has no reason to end.
    // The thread is joinable only if listen succeeded.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

bool Controller::listen(const std::string& address, std::string* bound, std::string* error) {
    const auto colon = address.rfind(':');
    int port = -1;
    if (colon != std::string::npos) {
        try {
            std::size_t used = 0;
            port = std::stoi(address.substr(colon + 1), &used);
            // stoi stops at the first character that is no digit, so 9090x would pass as 9090 if
            // the 4 characters used were not compared with the 5 that follow the colon.
            if (used != address.size() - colon - 1) port = -1;
        } catch (...) {
            port = -1;
        }
    }
    if (port < 0 || port > 65535) {
        *error = fmt::format("listen tcp: address {}: missing port in address", address);
        return false;
    }
    // Whatever host the file names, the stand-in serves loopback only.
    // Without SO_REUSEPORT (cpp-httplib's default adds it) a second core cannot share the port.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Binding happens on the caller's thread, so a failure is reported through error before a
    // thread exists; only the accept loop moves to thread_.
    if (!server_->bind_to_port("127.0.0.1", port)) {
        *error = fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", port);
        return false;
    }
    // Has to come after the bind, since it looks for a socket that already listens on this port.
    deepen_listen_queue(static_cast<std::uint16_t>(port));
    *bound = fmt::format("127.0.0.1:{}", port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
}

bool Controller::authorised(const httplib::Request& req) const {
    // An empty secret turns the check off.
    if (options_.secret.empty()) return true;
    // ?token= counts only on a WebSocket upgrade; plain HTTP must use the header.
    if (req.get_header_value("Upgrade") == "websocket" && !req.get_param_value("token").empty())
        return constant_time_equal(req.get_param_value("token"), options_.secret);
    // A missing header reads as an empty text, which differs in length from the expected one and
    // so fails.
    const std::string header = req.get_header_value("Authorization");
    const std::string expected = "Bearer " + options_.secret;
    return constant_time_equal(header, expected);
}

void Controller::handle(const httplib::Request& req, httplib::Response& res) {
    if (options_.reply_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.reply_delay_ms));
    auto not_found = [&] {
        res.status = 404;
        res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    };
    auto segs = segments(req.target);
    if (!segs) return not_found();
    for (const auto& s : *segs)
        if (s.empty()) return not_found();
    const std::vector<std::string>& p = *segs;
    // HEAD is answered as GET. The conditional makes a temporary string, and binding it to a const
    // reference keeps it alive for the whole function.
    const std::string& m = req.method == "HEAD" ? std::string("GET") : req.method;

    // Which route the path names, and the methods it has.
    std::vector<std::string> methods;
    if (p.empty())
        methods = {"GET"};
    else if (p.size() == 1 && p[0] == "version")
        methods = {"GET"};
    else if (p.size() == 1 && p[0] == "configs")
        methods = {"GET", "PUT", "PATCH"};
    else if (p.size() == 1 && (p[0] == "proxies" || p[0] == "rules"))
        methods = {"GET"};
    else if (p.size() == 2 && p[0] == "proxies")
        methods = {"GET", "PUT", "DELETE"};
    else if (p.size() == 3 && p[0] == "proxies" && p[2] == "delay")
        methods = {"GET"};
    else if (p.size() == 1 && p[0] == "connections")
        methods = {"GET", "DELETE"};
    else if (p.size() == 2 && p[0] == "connections")
        methods = {"DELETE"};
    else
        return not_found();
    // OPTIONS and POST reach this handler but are in none of the lists, so a known path answers
    // them with 405.
    if (std::find(methods.begin(), methods.end(), m) == methods.end()) {
        res.status = 405;
        return;
    }
    // Checked after path and method, so an unknown path gets 404 and a wrong method 405 even
    // without the secret.
    if (!authorised(req)) return send_error(res, 401, "Unauthorized");

    if (p.empty()) return send_json(res, 200, ojson{{"hello", "mihomo"}});
    const std::string& root = p[0];
    if (root == "version") return send_json(res, 200, ojson{{"meta", true}, {"version", kVersion}});
    if (root == "configs") {
        if (m == "GET") return configs_get(res);
        if (m == "PATCH") return configs_patch(req, res);
        return configs_put(req, res);
    }
    if (root == "rules") return send_json(res, 200, state_.rules_json());
    if (root == "connections") {
        if (p.size() == 2) {
            table_.close(p[1]);
            return no_content(res);
        }
        if (m == "DELETE") {
            table_.close_all();
            return no_content(res);
        }
        return send_json(res, 200, table_.snapshot());
    }
    // /proxies...
    if (p.size() == 1) return send_json(res, 200, state_.proxies_json());
    const std::string& name = p[1];
    // The lookup comes before the actions on a single proxy, so an unknown name gets 404 before
    // the body or the query is read.
    auto record = state_.proxy_json(name);
    if (!record) return send_error(res, 404, "Resource not found");
    if (p.size() == 3) return proxy_delay(name, req, res);
    if (m == "GET") return send_json(res, 200, *record);
    if (m == "PUT") return proxy_select(name, req, res);
    // Only DELETE is left here: GET and PUT have returned, and the method list admits nothing
    // else.
    if (state_.unfix(name) == CoreState::UnfixResult::Ok) return no_content(res);
    return send_error(res, 400, kBodyInvalid);
}

void Controller::configs_get(httplib::Response& res) {
    const CoreConfig g = state_.general();
    // The ports come from inbounds_.bound() and not from the ones in g; redir-port and tproxy-port
    // are reported as 0 whatever the configuration says.
    const Inbounds::Ports ports = inbounds_.bound();
    const ojson body{
        {"port", ports.http},
        {"socks-port", ports.socks},
        {"redir-port", 0},
        {"tproxy-port", 0},
        {"mixed-port", ports.mixed},
        {"tun", tun_json(g.tun)},
        {"tuic-server", ojson{{"enable", false}, {"listen", ""}, {"certificate", ""}, {"private-key", ""}}},
        {"ss-config", ""},
        {"vmess-config", ""},
        {"authentication", nullptr},
        {"skip-auth-prefixes", nullptr},
        {"lan-allowed-ips", nullptr},
        {"lan-disallowed-ips", nullptr},
        {"allow-lan", g.allow_lan},
        {"bind-address", g.bind_address},
        {"inbound-tfo", false},
        {"inbound-mptcp", false},
        {"mode", g.mode},
        {"unified-delay", g.unified_delay},
        {"log-level", g.log_level},
        {"ipv6", g.ipv6},
        {"interface-name", ""},
        {"routing-mark", 0},
        {"geox-url", ojson{{"geo-ip", ""}, {"mmdb", ""}, {"asn", ""}, {"geo-site", ""}}},
        {"geo-auto-update", false},
        {"geo-update-interval", 24},
        {"geodata-mode", false},
        {"geodata-loader", "memconservative"},
        {"geosite-matcher", "succinct"},
        {"tcp-concurrent", false},
        {"find-process-mode", "strict"},
        {"sniffing", false},
        {"global-client-fingerprint", ""},
        {"global-ua", fmt::format("clash.meta/{}", kVersion)},
        {"etag-support", true},
    };
    send_json(res, 200, body);
}

void Controller::configs_patch(const httplib::Request& req, httplib::Response& res) {
    auto body = decode_body(req.body);
    if (!body || !body->is_object()) return send_error(res, 400, kBodyInvalid);
    CoreConfig g = state_.general();
    bool ports_given = false;
    // Every key is checked before anything is applied: a bad one leaves all as it was.
    for (auto it = body->begin(); it != body->end(); ++it) {
        const std::string& k = it.key();
        const nlohmann::json& v = it.value();
        // A null value counts as not given and skips the type tests.
        if (v.is_null()) continue;
        if (k == "port" || k == "socks-port" || k == "redir-port" || k == "tproxy-port" ||
            k == "mixed-port") {
            if (!v.is_number_integer()) return send_error(res, 400, kBodyInvalid);
            const std::int64_t n = v.get<std::int64_t>();
            if (k == "port") g.port = n;
            if (k == "socks-port") g.socks_port = n;
            if (k == "redir-port") g.redir_port = n;
            if (k == "tproxy-port") g.tproxy_port = n;
            if (k == "mixed-port") g.mixed_port = n;
            ports_given = true;
        } else if (k == "allow-lan" || k == "ipv6" || k == "sniffing" || k == "tcp-concurrent") {
            if (!v.is_boolean()) return send_error(res, 400, kBodyInvalid);
            if (k == "allow-lan") g.allow_lan = v.get<bool>();
            if (k == "ipv6") g.ipv6 = v.get<bool>();
        } else if (k == "mode") {
            if (!v.is_string()) return send_error(res, 400, kBodyInvalid);
            auto mode = normalise_mode(v.get<std::string>());
            if (!mode) return send_error(res, 400, kBodyInvalid);
            g.mode = *mode;
        } else if (k == "log-level") {
            if (!v.is_string()) return send_error(res, 400, kBodyInvalid);
            auto level = parse_log_level(v.get<std::string>());
            if (!level) return send_error(res, 400, kBodyInvalid);
            g.log_level = std::string(log_level_name(*level));
        } else if (k == "bind-address" || k == "interface-name" || k == "ss-config" || k == "vmess-config" ||
                   k == "tcptun-config" || k == "udptun-config") {
            if (!v.is_string()) return send_error(res, 400, kBodyInvalid);
            if (k == "bind-address") g.bind_address = v.get<std::string>();
        } else if (k == "tun" || k == "tuic-server") {
            if (!v.is_object()) return send_error(res, 400, kBodyInvalid);
            // The given keys are merged into the tun section one by one, so {"enable": true}
            // leaves its other keys as they were. A tuic-server value is only checked to be an
            // object.
            if (k == "tun")
                for (auto t = v.begin(); t != v.end(); ++t) g.tun[t.key()] = t.value();
        } else if (k == "skip-auth-prefixes" || k == "lan-allowed-ips" || k == "lan-disallowed-ips") {
            if (!v.is_array()) return send_error(res, 400, kBodyInvalid);
            for (const auto& item : v)
                if (!item.is_string()) return send_error(res, 400, kBodyInvalid);
        }
        // Any other key (external-controller, secret, unified-delay ...) is ignored.
    }
    (void)ports_given;
    state_.set_general(g);
    // The core re-creates its listeners with the current values on every PATCH.
    inbounds_.apply(g.port, g.socks_port, g.mixed_port);
    no_content(res);
}

void Controller::configs_put(const httplib::Request& req, httplib::Response& res) {
    auto body = decode_body(req.body);
    if (!body || !body->is_object()) return send_error(res, 400, kBodyInvalid);
    std::string path, payload;
    if (auto it = body->find("path"); it != body->end() && !it->is_null()) {
        if (!it->is_string()) return send_error(res, 400, kBodyInvalid);
        path = it->get<std::string>();
    }
    if (auto it = body->find("payload"); it != body->end() && !it->is_null()) {
        if (!it->is_string()) return send_error(res, 400, kBodyInvalid);
        payload = it->get<std::string>();
    }
    const bool force = req.has_param("force") && req.get_param_value("force") == "true";

    std::string text;
    // A non-empty payload wins over path, and an empty one counts as not given. With neither,
    // options_.config_path is read.
    if (!payload.empty()) {
        text = payload;
    } else {
        std::filesystem::path file = path.empty() ? options_.config_path : std::filesystem::path(path);
        if (!file.is_absolute()) return send_error(res, 400, "path is not a absolute path");
        std::error_code ec;
        // With an error_code, exists returns false instead of throwing when the path cannot be
        // examined, so that case is reported as a missing file as well.
        if (!std::filesystem::exists(file, ec))
            return send_error(res, 400, fmt::format("stat {}: no such file or directory", file.string()));
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
        if (text.empty())
            return send_error(res, 400, fmt::format("configuration file {} is empty", file.string()));
    }
    ParseOutcome parsed = parse_config(text, options_.home);
    // Nothing has touched the state up to here, so a text that fails to parse leaves the running
    // configuration in force.
    if (!parsed.config) return send_error(res, 400, parsed.error);
    const CoreConfig& c = *parsed.config;
    // Without force the core keeps its ports, LAN access and bind address.
    state_.apply(c, force);
    if (force) inbounds_.apply(c.port, c.socks_port, c.mixed_port);
    state_.run_health_checks();
    log_line(LogLevel::Info, force ? "Configuration reloaded (force)" : "Configuration reloaded");
    no_content(res);
}

void Controller::proxy_select(const std::string& name, const httplib::Request& req, httplib::Response& res) {
    auto body = decode_body(req.body);
    // A null body and an object without a name both go on with an empty member, and select decides
    // the outcome.
    if (!body || !(body->is_object() || body->is_null())) return send_error(res, 400, kBodyInvalid);
    std::string member;
    if (body->is_object()) {
        if (auto it = body->find("name"); it != body->end() && !it->is_null()) {
            if (!it->is_string()) return send_error(res, 400, kBodyInvalid);
            member = it->get<std::string>();
        }
    }
    switch (state_.select(name, member)) {
        case CoreState::SelectResult::Ok:
            return no_content(res);
        case CoreState::SelectResult::NotFound:
            return send_error(res, 404, "Resource not found");
        case CoreState::SelectResult::NotSelectable:
            return send_error(res, 400, "Must be a Selector");
        case CoreState::SelectResult::NoMember:
            return send_error(res, 400, "Selector update error: proxy not exist");
    }
}

void Controller::proxy_delay(const std::string& name, const httplib::Request& req, httplib::Response& res) {
    const std::string url = req.get_param_value("url");
    auto timeout = parse_int16(req.get_param_value("timeout"));
    if (!timeout) return send_error(res, 400, kBodyInvalid);
    if (!valid_expected(req.get_param_value("expected"))) return send_error(res, 400, kBodyInvalid);

    auto script = state_.delay_script(name);
    if (!script) return send_error(res, 404, "Resource not found");
    auto sleep_ms = [](std::int64_t ms) {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    // A time-out sleeps for the full timeout before it answers, and both kinds of failure are
    // recorded as a delay of 0.
    auto timed_out = [&] {
        sleep_ms(*timeout);
        state_.record_delay(name, url, 0);
        send_error(res, 504, "Timeout");
    };
    auto failed = [&] {
        state_.record_delay(name, url, 0);
        send_error(res, 503, "An error occurred in the delay test");
    };
    // Has to stand ahead of the cast below: a timeout of -1 would become 4294967295 as an unsigned
    // number, and the comparison would miss the time-out. sleep_ms ignores values up to 0, so the
    // answer is immediate.
    if (*timeout <= 0) return timed_out();
    // The URL is judged by its scheme alone; nothing is fetched, and the script decides the rest.
    const bool good_url = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    if (!good_url || script->kind == DelayScript::Kind::Error) return failed();
    // With timeout=100 a scripted 25 sleeps 25 ms and answers {"delay":25}; a scripted 100 already
    // counts as too late, waits 100 ms and answers 504.
    if (script->kind == DelayScript::Kind::Timeout || script->ms >= static_cast<std::uint32_t>(*timeout))
        return timed_out();
    sleep_ms(script->ms);
    // Since 0 marks a failed test in the records, a scripted delay of 0 is answered as an error.
    if (script->ms == 0) return failed();
    state_.record_delay(name, url, script->ms);
    send_json(res, 200, ojson{{"delay", script->ms}});
}

}  // namespace corvessa::testbed::core
