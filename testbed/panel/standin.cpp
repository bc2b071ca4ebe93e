#include "standin.h"

#include <chrono>

#include <httplib.h>
#include <openssl/evp.h>

namespace corvessa::testbed::panel {

struct Standin::Listener {
    std::string name;
    int port = -1;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
};

std::string base64_encode(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Standin::Standin() = default;

Standin::~Standin() { stop(); }

int Standin::start(const std::string& name, std::unique_ptr<httplib::Server> server, int port) {
    auto l = std::make_unique<Listener>();
    l->name = name;
    auto handler = [this, name](const httplib::Request& req, httplib::Response& res) { handle(name, req, &res); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    l->port = port == 0 ? server->bind_to_any_port("127.0.0.1") : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (l->port < 0) return -1;
    httplib::Server* raw = server.get();
    l->server = std::move(server);
    l->thread = std::thread([raw] { raw->listen_after_bind(); });
    // A stop that comes before the loop runs would be lost; answer only once it is serving.
    for (int i = 0; i < 5000 && !raw->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    rules_[{listener, path}] = std::move(rule);
}

void Standin::clear_rules() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

void Standin::add_area(const std::string& path_prefix, AreaHandler handler) {
    std::lock_guard lock(mutex_);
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
    for (const auto& [k, c] : counters_)
        if (k.second.rfind("/admin/", 0) != 0) n += c.requests;
    return n;
}

void Standin::reset_counters() {
    std::lock_guard lock(mutex_);
    counters_.clear();
}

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

std::optional<Rule> Standin::answer_for(const std::string& listener, const httplib::Request& req) const {
    std::vector<std::pair<std::string, AreaHandler>> areas;
    {
        std::lock_guard lock(mutex_);
        if (auto it = rules_.find({listener, req.path}); it != rules_.end()) return it->second;
        if (auto it = rules_.find({"*", req.path}); it != rules_.end()) return it->second;
        areas = areas_;
    }
    for (const auto& [prefix, handler] : areas)
        if (req.path.rfind(prefix, 0) == 0)
            if (auto r = handler(listener, req)) return r;
    return std::nullopt;
}

void Standin::handle(const std::string& listener, const httplib::Request& req, void* res_ptr) {
    auto& res = *static_cast<httplib::Response*>(res_ptr);
    {
        std::lock_guard lock(mutex_);
        Counter& c = counters_[{listener, req.path}];
        ++c.requests;
        c.last_host = req.get_header_value("Host");
        c.last_user_agent = req.get_header_value("User-Agent");
    }
    std::optional<Rule> rule = answer_for(listener, req);
    if (!rule) {
        res.status = 404;
        res.set_content(R"({"message":"not found"})", "application/json");
        return;
    }
    res.status = rule->status;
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
    res.set_chunked_content_provider(rule->content_type.c_str(), [this, body, until, key](size_t, httplib::DataSink& sink) {
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!sink.write(" ", 1)) {
                std::lock_guard lock(mutex_);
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
