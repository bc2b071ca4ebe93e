/*
 * Runs named HTTP and HTTPS servers on loopback, each on its own thread, and answers from scripted
 * rules or else from registered areas. Every listener passes its requests to one handler, which
 * records them first and then looks for an answer, so a request that ends in 404 is counted too.
 * Rules, areas, counters, log and shared documents sit behind one mutex, but area handlers run
 * without it and may call back in. The servers hold a pointer to the object, so they are stopped
 * and joined before it goes away.
 */
#include "standin.h"

#include <strings.h>
#include <algorithm>
#include <chrono>

#include <httplib.h>
#include <openssl/evp.h>

namespace corvessa::testbed::panel {

// The thread runs on a bare pointer to the server. Stop the server and join the thread before
// destroying this, since destroying a joinable std::thread ends the process.
struct Standin::Listener {
    std::string name;
    int port = -1;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
};

std::string base64_encode(const std::string& bytes) {
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte that resize drops again.
    // Five bytes need 4 * (7 / 3) = 8 characters, so 9 are reserved.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

namespace {
constexpr std::size_t kLogLimit = 10000;
bool is_admin_path(const std::string& path) {
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    return path.rfind("/admin/", 0) == 0;
}
}  // namespace

Standin::Standin() = default;

Standin::~Standin() {
    stop();
}

// Binds, starts the thread, waits for it to serve and then lists the listener. Names are not
// checked for duplicates: with two alike, port_of finds the first and ports() keeps the last.
int Standin::start(const std::string& name, std::unique_ptr<httplib::Server> server, int port) {
    auto l = std::make_unique<Listener>();
    l->name = name;
    auto handler = [this, name](const httplib::Request& req, httplib::Response& res) {
        handle(name, req, &res);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    // cpp-httplib's default options add SO_REUSEPORT, which lets a second stand-in bind the same
    // fixed port and silently share its requests; a port held by another process must fail.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Binding happens here and not on the thread, so a port in use can be reported to the caller
    // as -1.
    l->port = port == 0 ? server->bind_to_any_port("127.0.0.1")
                        : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (l->port < 0) return -1;
    // Moving the unique_ptr does not move the server, so this pointer stays good for the thread.
    httplib::Server* raw = server.get();
    l->server = std::move(server);
    l->thread = std::thread([raw] { raw->listen_after_bind(); });
    // A stop that comes before the loop runs would be lost; answer only once it is serving.
    for (int i = 0; i < 5000 && !raw->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read before the move below, which leaves l empty.
    const int bound = l->port;
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(l));
    return bound;
}

int Standin::add_http_listener(const std::string& name, int port) {
    return start(name, std::make_unique<httplib::Server>(), port);
}

int Standin::add_https_listener(const std::string& name, int port, const std::string& cert_file,
                                const std::string& key_file) {
    auto server = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
    // A certificate or key that cannot be loaded shows here, before a port is taken.
    if (!server->is_valid()) return -1;
    return start(name, std::move(server), port);
}

int Standin::port_of(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_)
        if (l->name == name) return l->port;
    return -1;
}

std::map<std::string, int> Standin::ports() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, int> out;
    for (const auto& l : listeners_) out[l->name] = l->port;
    return out;
}

void Standin::set_rule(const std::string& listener, const std::string& path, Rule rule) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier rule for the same pair, along with what was left of its count.
    rules_[{listener, path}] = std::move(rule);
}

void Standin::clear_rule(const std::string& listener, const std::string& path) {
    std::lock_guard lock(mutex_);
    rules_.erase({listener, path});
}

void Standin::clear_rules() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

void Standin::add_area(const std::string& path_prefix, AreaHandler handler) {
    std::lock_guard lock(mutex_);
    // Order matters: areas are asked in the order they were added, and the first answer wins.
    areas_.emplace_back(path_prefix, std::move(handler));
}

void Standin::set_oss_document(Json document) {
    std::lock_guard lock(mutex_);
    oss_document_ = std::move(document);
}

Json Standin::oss_document() const {
    std::lock_guard lock(mutex_);
    return oss_document_;
}

void Standin::set_guest_config(Json config) {
    std::lock_guard lock(mutex_);
    guest_config_ = std::move(config);
}

Json Standin::guest_config() const {
    std::lock_guard lock(mutex_);
    return guest_config_;
}

Counter Standin::counter(const std::string& listener, const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counters_.find({listener, path});
    return it == counters_.end() ? Counter{} : it->second;
}

std::uint64_t Standin::total_requests() const {
    std::lock_guard lock(mutex_);
    std::uint64_t n = 0;
    // Requests to admin paths have counters as well, so they are left out of the sum here.
    for (const auto& [k, c] : counters_)
        if (k.second.rfind("/admin/", 0) != 0) n += c.requests;
    return n;
}

std::uint64_t Standin::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::uint64_t n = 0;
    for (const auto& [k, c] : counters_)
        if (k.second == path) n += c.requests;
    return n;
}

std::vector<RecordedRequest> Standin::requests(const std::string& path, const std::string& listener) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : log_)
        if ((path.empty() || r.path == path) && (listener.empty() || r.listener == listener))
            out.push_back(r);
    return out;
}

void Standin::clear_requests() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void Standin::reset_counters() {
    std::lock_guard lock(mutex_);
    counters_.clear();
}

// Takes the list under the lock but joins without it, because a request still running needs the
// mutex to finish and would block the join. A second call finds an empty list and does nothing.
void Standin::stop() {
    std::vector<std::unique_ptr<Listener>> ls;
    {
        std::lock_guard lock(mutex_);
        ls.swap(listeners_);
    }
    for (auto& l : ls) l->server->stop();
    for (auto& l : ls)
        if (l->thread.joinable()) l->thread.join();
}

// Looks for the listener's own rule, then the "*" rule, then the areas.
std::optional<Rule> Standin::answer_for(const std::string& listener, const httplib::Request& req) {
    std::vector<std::pair<std::string, AreaHandler>> areas;
    {
        std::lock_guard lock(mutex_);
        auto it = rules_.find({listener, req.path});
        if (it == rules_.end()) it = rules_.find({"*", req.path});
        if (it != rules_.end()) {
            // Copied before counting down, since the last use erases the entry. With times 2 the
            // first answer leaves 1 and the second removes the rule.
            Rule r = it->second;
            // A counted rule answers its last request and is gone.
            if (it->second.times > 0 && --it->second.times == 0) rules_.erase(it);
            return r;
        }
        // The handlers are called on a copy after the lock is released: the mutex is not
        // recursive, and one that calls forward() or guest_config() would otherwise block itself.
        areas = areas_;
    }
    // An area that returns nullopt passes the request on to the next one with a matching prefix.
    for (const auto& [prefix, handler] : areas)
        if (req.path.rfind(prefix, 0) == 0)
            if (auto r = handler(listener, req)) return r;
    return std::nullopt;
}

void Standin::record(const std::string& listener, const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    Counter& c = counters_[{listener, req.path}];
    ++c.requests;
    c.last_host = req.get_header_value("Host");
    c.last_user_agent = req.get_header_value("User-Agent");
    // Comes after the counting, so admin requests have counters but take no place or number in the
    // log.
    if (is_admin_path(req.path)) return;
    RecordedRequest r;
    r.seq = next_seq_++;
    r.listener = listener;
    r.method = req.method;
    r.path = req.path;
    // Taken from the raw target, because req.path is already decoded and holds no query.
    if (const auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    // The library adds these four entries to the request itself; the client did not send them.
    for (const auto& [k, v] : req.headers)
        if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
            r.headers.emplace_back(k, v);
    r.body = req.body;
    log_.push_back(std::move(r));
    // Drops the oldest entries. Numbering goes on, so seq still shows how many came before.
    if (log_.size() > kLogLimit) log_.erase(log_.begin(), log_.begin() + (log_.size() - kLogLimit));
}

std::optional<Rule> Standin::forward(const std::string& record_as, const std::string& listener,
                                     const httplib::Request& req) {
    record(record_as, req);
    return answer_for(listener, req);
}

void Standin::handle(const std::string& listener, const httplib::Request& req, void* res_ptr) {
    // The header passes this as void* because it declares httplib's Request and Server, but not
    // Response.
    auto& res = *static_cast<httplib::Response*>(res_ptr);
    record(listener, req);
    std::optional<Rule> rule = answer_for(listener, req);
    if (!rule) {
        res.status = 404;
        res.set_content(R"({"message":"not found"})", "application/json");
        return;
    }
    res.status = rule->status;
    for (const auto& [k, v] : rule->headers) res.set_header(k.c_str(), v);
    if (rule->delay_ms <= 0) {
        res.set_content(rule->body, rule->content_type.c_str());
        return;
    }
    // Delayed answer: the head goes out now, the body after the delay. Meanwhile a space is
    // written every 50 ms (both documents allow white space in front), so a client that gives up
    // is noticed as a failed write and counted.
    auto body = std::make_shared<std::string>(rule->body);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(rule->delay_ms);
    const auto key = std::make_pair(listener, req.path);
    // The provider runs after this function has returned, so it owns the body and the counter key
    // instead of referring to rule and req.
    res.set_chunked_content_provider(rule->content_type.c_str(),
                                     [this, body, until, key](size_t, httplib::DataSink& sink) {
                                         // The time is checked between sleeps, so the body can
                                         // come up to about 50 ms late: a delay of 120 ms sends
                                         // three spaces and the body at about 150 ms.
                                         while (std::chrono::steady_clock::now() < until) {
                                             std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                             if (!sink.write(" ", 1)) {
                                                 std::lock_guard lock(mutex_);
                                                 // Creates the counter anew if reset_counters ran
                                                 // during the delay.
                                                 ++counters_[key].aborted;
                                                 return false;
                                             }
                                         }
                                         if (!body->empty() && !sink.write(body->data(), body->size())) {
                                             std::lock_guard lock(mutex_);
                                             ++counters_[key].aborted;
                                             return false;
                                         }
                                         sink.done();
                                         return true;
                                     });
}

}  // namespace corvessa::testbed::panel
