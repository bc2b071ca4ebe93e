/*
 * Runs a small HTTP/1.x server for IPv4 in a single loop over non-blocking sockets and poll.
 * Server::start opens the listening socket and an eventfd; serve then collects bytes per
 * connection, cuts whole requests out with parse, passes each to the handler and sends back what
 * serialise builds. A call to stop wakes the loop through the eventfd, even while it is blocked in
 * poll. Connections live in a list local to serve and are closed before it returns, while the two
 * descriptors stay open until the Server is destroyed.
 */
#include "pairing/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <thread>

#include <fmt/format.h>

namespace corvessa::pairing::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        default:
            return "Unknown";
    }
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

struct Connection {
    int fd = -1;
    std::string buffer;
    // Set at accept and moved forward only after an answer, so bytes that trickle in do not extend
    // it.
    SteadyClock::time_point deadline;
};

// What the bytes collected so far hold.
enum class Parse { Incomplete, Complete, Bad, TooLarge };

struct Parsed {
    Parse state = Parse::Incomplete;
    Request request;
    std::size_t consumed = 0;
    bool keep_alive = true;
};

// Reads the buffer from its start each time and changes nothing in it; the caller erases the
// consumed bytes once a request is Complete. The cap bounds head and body together.
Parsed parse(const std::string& buf, std::size_t cap) {
    Parsed p;
    const std::size_t head_end = buf.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        p.state = buf.size() > cap ? Parse::TooLarge : Parse::Incomplete;
        return p;
    }
    std::string_view head(buf.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the method GET and the target
    // /a. A line with fewer than two spaces, an empty method or an empty target is refused; a
    // third space ends up in the version and fails the next test.
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0 || sp2 == sp1 + 1) {
        p.state = Parse::Bad;
        return p;
    }
    const std::string_view version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        p.state = Parse::Bad;
        return p;
    }
    p.request.method = std::string(line.substr(0, sp1));
    p.request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    p.keep_alive = version == "HTTP/1.1";

    std::optional<std::size_t> length;
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view h = head.substr(pos, end - pos);
        pos = end + 2;
        const std::size_t colon = h.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            p.state = Parse::Bad;
            return p;
        }
        std::string_view name = h.substr(0, colon);
        std::string_view value = trim(h.substr(colon + 1));
        if (iequals(name, "Content-Length")) {
            // At most nine digits, so the largest value is 999999999 and stoul cannot overflow or
            // throw. Signs, inner spaces and an empty value are refused.
            if (value.empty() || value.size() > 9 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                p.state = Parse::Bad;
                return p;
            }
            const std::size_t n = std::stoul(std::string(value));
            // A repeated length is accepted only if both agree, as otherwise the end of the body
            // would be ambiguous.
            if (length && *length != n) {
                p.state = Parse::Bad;
                return p;
            }
            length = n;
        } else if (iequals(name, "Transfer-Encoding")) {
            // Chunked bodies are not taken: the pairing page always sends a length.
            p.state = Parse::Bad;
            return p;
        } else if (iequals(name, "Connection")) {
            if (iequals(value, "close")) p.keep_alive = false;
            if (iequals(value, "keep-alive")) p.keep_alive = true;
        }
        p.request.headers.emplace_back(std::string(name), std::string(value));
    }
    const std::size_t body_len = length.value_or(0);
    const std::size_t total = head_end + 4 + body_len;
    // Decided from the declared length, so a request that is too large is refused without waiting
    // for its body.
    if (total > cap) {
        p.state = Parse::TooLarge;
        return p;
    }
    // The state is still Incomplete here; the partly filled request is dropped and parsing starts
    // again when more bytes come.
    if (buf.size() < total) return p;
    p.request.body = buf.substr(head_end + 4, body_len);
    p.consumed = total;
    p.state = Parse::Complete;
    return p;
}

// One write; a reply that does not go out whole ends the connection.
bool send_all_at_once(int fd, const std::string& bytes) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE, which by default ends the
    // process. The socket is non-blocking, so a full send buffer gives a short count or -1, and
    // either one returns false.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(bytes.size());
}

Response plain(int status, std::string body) {
    return Response{status, "text/plain; charset=UTF-8", false, std::move(body)};
}

}  // namespace

std::string serialise(const Response& r) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", r.status, reason(r.status));
    if (r.content_type) out += fmt::format("Content-Type: {}\r\n", *r.content_type);
    if (r.cors) {
        out += "Access-Control-Allow-Origin: *\r\n";
        out += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n";
        out += "Access-Control-Allow-Headers: Content-Type\r\n";
    }
    // A 204 reply must not carry a length. The body is appended below whatever the status, so a
    // handler has to leave it empty for 204.
    if (r.status != 204) out += fmt::format("Content-Length: {}\r\n", r.body.size());
    out += "\r\n";
    out += r.body;
    return out;
}

Result<std::unique_ptr<Server>> Server::start(const std::string& host, std::uint16_t port, Limits limits) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Takes a dotted IPv4 address only; a name such as localhost is refused.
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        return AppError::internal(fmt::format("invalid address {}", host));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return AppError::from_errno(errno);
    // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return AppError::from_errno(err);
    }
    // With port 0 the kernel picks a free one; reading the address back gives the real number for
    // port_.
    socklen_t len = sizeof addr;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        const int err = errno;
        ::close(fd);
        return AppError::from_errno(err);
    }
    return std::unique_ptr<Server>(new Server(fd, wake, ntohs(addr.sin_port), limits));
}

Server::Server(int listen_fd, int wake_fd, std::uint16_t port, Limits limits)
    : listen_fd_(listen_fd), wake_fd_(wake_fd), port_(port), limits_(limits) {}

// Must not run before serve has returned, as that loop polls both descriptors.
Server::~Server() {
    ::close(listen_fd_);
    ::close(wake_fd_);
}

void Server::stop() {
    // The loop in serve does not read this counter back, so the eventfd stays readable: a stop
    // that comes before serve makes serve return at its first successful poll, and a later serve
    // on the same Server ends likewise.
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

bool Server::serve(const Handler& handler) {
    std::list<Connection> conns;
    auto close_conn = [&](std::list<Connection>::iterator it) {
        ::close(it->fd);
        return conns.erase(it);
    };
    bool stopped = false;
    bool failed = false;
    while (!stopped && !failed) {
        std::vector<pollfd> fds;
        fds.push_back({wake_fd_, POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        auto now = SteadyClock::now();
        auto wait = std::chrono::milliseconds(500);
        for (const auto& c : conns) {
            fds.push_back({c.fd, POLLIN, 0});
            // Waits until the nearest deadline, at most 500 ms. The cast cuts off fractions, so 1
            // ms is added to wake after the deadline rather than just before it: 20.6 ms left
            // becomes 20, then 21.
            wait = std::min(wait,
                            std::max(std::chrono::milliseconds(0),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now) +
                                         std::chrono::milliseconds(1)));
        }
        const int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (fds[0].revents & POLLIN) {
            stopped = true;
            break;
        }
        if (fds[1].revents & (POLLERR | POLLNVAL | POLLHUP)) {
            failed = true;
            break;
        }
        // Read what arrived; complete requests are answered in arrival order.
        std::size_t i = 2;
        now = SteadyClock::now();
        // The index advances in the loop header, so also after a continue that erased a
        // connection, and stays in step with the entries of fds built from the same list. New
        // connections are accepted only after this loop, as they have no entry there.
        for (auto it = conns.begin(); it != conns.end(); ++i) {
            Connection& c = *it;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                const ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
                if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR))) {
                    it = close_conn(it);
                    continue;
                }
                if (got > 0) c.buffer.append(buf, static_cast<std::size_t>(got));
                bool close_it = false;
                // One recv may bring several requests, so parsing repeats until what is left is
                // incomplete.
                for (;;) {
                    Parsed p = parse(c.buffer, limits_.max_request);
                    if (p.state == Parse::Incomplete) break;
                    if (p.state == Parse::Bad) {
                        (void)send_all_at_once(c.fd, serialise(plain(400, "Bad Request")));
                        close_it = true;
                        break;
                    }
                    if (p.state == Parse::TooLarge) {
                        (void)send_all_at_once(c.fd, serialise(plain(413, "Payload Too Large")));
                        close_it = true;
                        break;
                    }
                    // Runs on the thread of the loop: while the handler works, no other connection
                    // is served.
                    const Response r = handler(p.request);
                    if (!send_all_at_once(c.fd, serialise(r)) || !p.keep_alive) {
                        close_it = true;
                        break;
                    }
                    c.buffer.erase(0, p.consumed);
                    c.deadline = SteadyClock::now() + limits_.read_timeout;
                }
                if (close_it) {
                    it = close_conn(it);
                    continue;
                }
            }
            if (now >= c.deadline) {
                // Half a request, or an idle kept-alive connection, past its time.
                it = close_conn(it);
                continue;
            }
            ++it;
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int cfd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (cfd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        // Out of descriptors for now: wait a little rather than spin on poll.
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                        failed = true;
                    }
                    break;
                }
                // Accepted and closed at once: left in the queue, it would keep the listener
                // readable and make poll return without waiting.
                if (conns.size() >= limits_.max_connections) {
                    ::close(cfd);
                    continue;
                }
                conns.push_back(Connection{cfd, {}, SteadyClock::now() + limits_.read_timeout});
            }
        }
    }
    for (auto it = conns.begin(); it != conns.end();) it = close_conn(it);
    // True after a stop, false when poll or the listener failed.
    return stopped;
}

}  // namespace corvessa::pairing::http
