// A small HTTP/1.1 server for the pairing endpoints. One thread serves every connection: it
// waits on the listening socket, the open connections and a wake-up descriptor, collects each
// request up to a size cap within a read time-out, and hands complete requests to the handler
// one at a time. Replies go out in one write with exactly the headers given, so that a prober's
// single short read sees the start of the body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace corvessa::pairing::http {

struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct Response {
    int status = 200;
    std::optional<std::string> content_type;
    bool cors = false;  // the three Access-Control-Allow-* headers
    std::string body;
};

// Status line, Content-Type, the CORS set, Content-Length (not for 204), blank line, body.
std::string serialise(const Response& r);

struct Limits {
    std::size_t max_request = 16 * 1024;           // head and body together
    std::chrono::milliseconds read_timeout{5000};  // per request, from its first byte wait
    std::size_t max_connections = 32;              // further connections are closed at once
};

class Server {
public:
    using Handler = std::function<Response(const Request&)>;

    // Listens on host:port (IPv4; port 0 picks a free one). The error carries the system's text.
    static Result<std::unique_ptr<Server>> start(const std::string& host, std::uint16_t port,
                                                 Limits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }

    // Serves until stop() is called (returns true) or the listening socket fails (false).
    bool serve(const Handler& handler);
    // Wakes serve() and makes it return; safe from any thread, also before or after serve().
    void stop();

private:
    Server(int listen_fd, int wake_fd, std::uint16_t port, Limits limits);
    int listen_fd_;
    int wake_fd_;
    std::uint16_t port_;
    Limits limits_;
};

}  // namespace corvessa::pairing::http
