/*
 * Accepts HTTP and SOCKS5 clients on loopback ports and carries their traffic to loopback
 * destinations, or to an in-process responder for one probe address. Inbounds::apply() opens and
 * closes the listeners; an Inbound runs an accept thread that hands a new socket to a Session on a
 * detached thread. The session parses the handshake, open() resolves, routes and connects, and
 * relay() copies bytes until both directions end. Sessions hold CoreState and ConnectionTable by
 * reference, so both must outlive them.
 */
#include "mixed_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "log.h"

namespace corvessa::testbed::core {

namespace {

// Limit for an HTTP request head that has not yet reached its blank line.
constexpr std::size_t kMaxHead = 64 * 1024;

std::string_view kind_label(InboundKind k) {
    switch (k) {
        case InboundKind::Http:
            return "HTTP proxy";
        case InboundKind::Socks:
            return "SOCKS proxy";
        case InboundKind::Mixed:
            return "Mixed(http+socks) proxy";
    }
    return "";
}

std::string_view inbound_name(InboundKind k) {
    switch (k) {
        case InboundKind::Http:
            return "DEFAULT-HTTP";
        case InboundKind::Socks:
            return "DEFAULT-SOCKS";
        case InboundKind::Mixed:
            return "DEFAULT-MIXED";
    }
    return "";
}

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. On false, part of the data may already have gone out.
bool send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool send_all(int fd, std::string_view s) {
    return send_all(fd, s.data(), s.size());
}

// Reads n bytes or fails; end of stream and an expired receive timeout both count as failure. With
// n = 0 it succeeds without touching the socket.
bool recv_exact(int fd, unsigned char* buf, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, buf, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

void set_recv_timeout(int fd, int seconds) {
    // Zero seconds removes the timeout, which relay() uses to let a connection stay idle.
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_loopback(const std::string& ip) {
    in_addr a4{};
    if (inet_pton(AF_INET, ip.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, ip.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

bool is_ip_literal(const std::string& s) {
    // Sixteen bytes hold an address of either family.
    unsigned char buf[16];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// Names are never looked up in DNS: only "localhost" and the configuration's host table count,
// so a mistyped test can never reach out of the machine.
struct Resolved {
    // Filled also when the address is refused, so the message can show it; empty when the name is
    // unknown. Callers test error, not ip, for success.
    std::string ip;
    std::string error;
    bool not_allowed = false;  // resolved, but not a loopback address
};

Resolved resolve(const CoreState& state, const std::string& host) {
    std::string ip;
    if (is_ip_literal(host)) {
        ip = host;
    } else if (lower(host) == "localhost") {
        ip = "127.0.0.1";
    } else {
        ip = state.host_address(host);
        if (ip.empty())
            return {{},
                    fmt::format("{}: the stand-in core resolves only localhost and its hosts table", host),
                    false};
    }
    if (!is_loopback(ip))
        return {ip,
                fmt::format("{} ({}) is not a loopback address; the stand-in core forwards to loopback only",
                            host, ip),
                true};
    return {ip, {}, false};
}

// Needs an address literal, because the inet_pton() results are not tested; resolve() ensures
// this, as its loopback test parses the text. A colon marks IPv6. The caller owns the returned
// socket, and -1 means failure.
int connect_to(const std::string& ip, std::uint16_t port) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = AF_INET;
    if (ip.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
        len = sizeof *a;
        family = AF_INET6;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The address the client's readiness check fetches through the core. A working node reaches
// it; the stand-in never leaves the machine, so it answers it itself, as the endpoint does.
bool is_readiness_probe(const std::string& host, std::uint16_t port) {
    // The port matters: a CONNECT to the same name on 443 is resolved like any other host.
    return port == 80 && lower(host) == "connectivitycheck.gstatic.com";
}

// One end of a socket pair whose other end answers a single HTTP request with 204 No Content.
int local_probe_endpoint() {
    int sv[2];
    // A socket pair lets relay() treat the answer like a remote connection. The caller owns sv[0];
    // the thread owns sv[1] and closes it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    std::thread([fd = sv[1]] {
        set_recv_timeout(fd, 10);
        std::string request;
        char buf[2048];
        // The size limit and the ten-second timeout keep the thread from waiting forever on an
        // unfinished request. In that case it closes without a reply, and the relay sees end of
        // stream.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        if (request.find("\r\n\r\n") != std::string::npos)
            (void)send_all(fd, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        ::close(fd);
    }).detach();
    return sv[0];
}

// Shows the outermost name with the innermost in brackets: ["ss1", "Proxy"] gives "Proxy[ss1]".
// Names in between are left out.
std::string chain_text(const std::vector<std::string>& chains) {
    if (chains.empty()) return "";
    if (chains.size() == 1) return chains[0];
    return fmt::format("{}[{}]", chains.back(), chains.front());
}

struct Peer {
    std::string ip;
    std::uint16_t port = 0;
};

// Serves one client connection from handshake to close, on one thread. It owns the client socket,
// which run() closes on every return from a handler, so the handlers simply return on failure.
class Session {
public:
    Session(int fd, Peer peer, InboundKind kind, std::uint16_t inbound_port, CoreState& state,
            ConnectionTable& table)
        : fd_(fd),
          peer_(std::move(peer)),
          kind_(kind),
          inbound_port_(inbound_port),
          state_(state),
          table_(table) {}

    void run() {
        set_recv_timeout(fd_, 10);  // a client that stalls in the handshake is dropped
        unsigned char first = 0;
        // Peeking leaves the byte in the socket, so the chosen handler reads its protocol from the
        // start.
        const ssize_t r = ::recv(fd_, &first, 1, MSG_PEEK);
        // The first byte is the SOCKS version, while an HTTP method starts with a letter: on a
        // mixed port 0x05 goes to socks5() and 'G' (0x47) to http(). SOCKS4, a protocol the port
        // does not serve, a timeout and an early close all end without a reply.
        if (r == 1 && first == 0x05 && kind_ != InboundKind::Http) {
            socks5();
        } else if (r == 1 && first != 0x04 && first != 0x05 && kind_ != InboundKind::Socks) {
            http();
        }
        ::close(fd_);
    }

private:
    // Connects the destination after the routing and loopback checks. Returns the socket, or -1
    // with `why` set: 'r' refused by rule, 'n' no such name, 'l' not loopback, 'c' connect failed.
    int open(const std::string& host, std::uint16_t port, const std::string& type, char* why) {
        // A probe skips resolution, so its address stays empty in the route lookup and the
        // metadata.
        const bool probe = is_readiness_probe(host, port);
        const Resolved res = probe ? Resolved{} : resolve(state_, host);
        if (!res.error.empty()) {
            *why = res.not_allowed ? 'l' : 'n';
            log_line(LogLevel::Warning,
                     fmt::format("[TCP] dial to {}:{} refused: {}", host, port, res.error));
            return -1;
        }
        const bool named = !is_ip_literal(host);
        // Rules get the name only when the client sent one; for a literal the name is empty and
        // the address carries the information.
        const Route route =
            state_.route(Destination{named ? host : std::string(), res.ip, port, inbound_port_});
        const std::string dst = fmt::format("{}:{}", host, port);
        const std::string src = fmt::format("{}:{}", peer_.ip, peer_.port);
        if (route.rule.empty())
            log_line(LogLevel::Info,
                     fmt::format("[TCP] {} --> {} using {}", src, dst, chain_text(route.chains)));
        else if (route.rule_payload.empty())
            log_line(LogLevel::Info, fmt::format("[TCP] {} --> {} match {} using {}", src, dst, route.rule,
                                                 chain_text(route.chains)));
        else
            log_line(LogLevel::Info, fmt::format("[TCP] {} --> {} match {}({}) using {}", src, dst,
                                                 route.rule, route.rule_payload, chain_text(route.chains)));
        // Tested after the log line, so a rejected connection still shows which rule refused it.
        if (route.reject) {
            *why = 'r';
            return -1;
        }
        // A node scripted to fail its delay test is a dead node: it reaches nothing.
        const auto script =
            probe && !route.chains.empty() ? state_.delay_script(route.chains.front()) : std::nullopt;
        // Only a probe looks up a script, for the innermost proxy of the chain. A proxy without
        // one counts as alive.
        const bool dead = script && script->kind != DelayScript::Kind::Fixed;
        // No connect is attempted for a dead node, so errno is set by hand for the warning below.
        if (dead) errno = ECONNREFUSED;
        // The dead case comes first, so neither the local responder nor a real connection is
        // started for it.
        const int remote = dead ? -1 : probe ? local_probe_endpoint() : connect_to(res.ip, port);
        if (remote < 0) {
            *why = 'c';
            log_line(LogLevel::Warning, fmt::format("[TCP] dial {} to {} error: {}", chain_text(route.chains),
                                                    dst, std::strerror(errno)));
            return -1;
        }
        // The record is filled completely before add() publishes it, because other threads can
        // reach it through the table from then on.
        conn_ = std::make_shared<Tracked>();
        conn_->id = new_uuid(4);
        conn_->start = rfc3339_nano(std::chrono::system_clock::now());
        conn_->chains = route.chains;
        conn_->rule = route.rule;
        conn_->rule_payload = route.rule_payload;
        conn_->metadata = ojson{{"network", "tcp"},
                                {"type", type},
                                {"sourceIP", peer_.ip},
                                {"destinationIP", res.ip},
                                {"sourceGeoIP", nullptr},
                                {"destinationGeoIP", nullptr},
                                {"sourceIPASN", ""},
                                {"destinationIPASN", ""},
                                {"sourcePort", std::to_string(peer_.port)},
                                {"destinationPort", std::to_string(port)},
                                {"inboundIP", "127.0.0.1"},
                                {"inboundPort", std::to_string(inbound_port_)},
                                {"inboundName", inbound_name(kind_)},
                                {"inboundUser", ""},
                                {"host", named ? host : std::string()},
                                {"dnsMode", "normal"},
                                {"uid", 0},
                                {"process", ""},
                                {"processPath", ""},
                                {"specialProxy", ""},
                                {"specialRules", ""},
                                {"remoteDestination", res.ip},
                                {"dscp", 0},
                                {"sniffHost", ""}};
        // Both sockets are recorded so that the connection can be closed from outside this thread.
        conn_->client_fd = fd_;
        conn_->remote_fd = remote;
        // After this the caller must take the record out of the table before closing the remote
        // socket, as relay() and the failed CONNECT reply do.
        table_.add(conn_);
        return remote;
    }

    // Copies bytes both ways until both directions have ended, then unregisters the connection and
    // closes the remote socket. It needs a successful open() before it, which sets conn_.
    // first_upload holds data already taken from the client or rebuilt from its request, so it
    // must go out ahead of anything read here.
    void relay(int remote, std::string_view first_upload) {
        // Lifts the handshake timeout; an idle tunnel may stay open as long as its ends do.
        set_recv_timeout(fd_, 0);
        Tracked& t = *conn_;
        bool ok = true;
        if (!first_upload.empty()) {
            ok = send_all(remote, first_upload);
            if (ok) table_.count_upload(t, first_upload.size());
        }
        std::array<char, 16384> buf{};
        // If the first send failed, the loop is skipped and control goes straight to the cleanup.
        bool up_open = ok, down_open = ok;
        while (up_open || down_open) {
            pollfd fds[2] = {{fd_, static_cast<short>(up_open ? POLLIN : 0), 0},
                             {remote, static_cast<short>(down_open ? POLLIN : 0), 0}};
            // There is no time limit here: data, or a shutdown of either socket, ends the wait.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (up_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
                if (n <= 0) {
                    // The end of the client's stream is passed on as a half-close, so the remote
                    // can still finish its answer. The other direction does the same below.
                    up_open = false;
                    ::shutdown(remote, SHUT_WR);
                } else if (!send_all(remote, buf.data(), static_cast<std::size_t>(n))) {
                    // A failed send ends both directions at once, since the receiving side is
                    // gone.
                    break;
                } else {
                    table_.count_upload(t, static_cast<std::uint64_t>(n));
                }
            }
            if (down_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(remote, buf.data(), buf.size(), 0);
                if (n <= 0) {
                    down_open = false;
                    ::shutdown(fd_, SHUT_WR);
                } else if (!send_all(fd_, buf.data(), static_cast<std::size_t>(n))) {
                    break;
                } else {
                    table_.count_download(t, static_cast<std::uint64_t>(n));
                }
            }
        }
        table_.remove(conn_);  // before the close, so a controller close never meets a reused fd
        ::close(remote);
    }

    // ---- HTTP: absolute-form requests and CONNECT ----
    void http() {
        std::string head;
        std::size_t end = std::string::npos;
        char buf[4096];
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            // Tested before a read, so the head can pass the limit by at most one buffer of 4096
            // bytes. The client gets no reply in this case.
            if (head.size() > kMaxHead) return;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        // Bytes that arrived together with the head, such as the start of a body or early tunnel
        // data, must be kept and forwarded.
        const std::string rest = head.substr(end + 4);
        // Keeps the line break of the last line but drops the blank one, so every remaining line
        // ends in CRLF and the header loop below finds each end.
        head.resize(end + 2);
        const auto line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1) return reply_http(400, "Bad Request");
        const std::string method = request_line.substr(0, sp1);
        const std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string version = request_line.substr(sp2 + 1);

        std::string authority, path;
        if (method == "CONNECT") {
            authority = target;
        } else if (lower(target.substr(0, 7)) == "http://") {
            const auto slash = target.find('/', 7);
            authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
            path = slash == std::string::npos ? "/" : target.substr(slash);
        } else {
            return reply_http(400, "Bad Request");
        }
        std::string host = authority;
        std::uint16_t port = method == "CONNECT" ? 443 : 80;
        const auto colon = authority.rfind(':');
        // A colon splits off a port only when no bracket follows it. In "[::1]:8080" the last
        // colon does; in "[::1]" it lies inside the address, and the default port stays.
        if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
            host = authority.substr(0, colon);
            try {
                // stoi() throws for text without a number and for one too large for int; both
                // become a 400 through the catch below.
                const int p = std::stoi(authority.substr(colon + 1));
                if (p <= 0 || p > 65535) return reply_http(400, "Bad Request");
                port = static_cast<std::uint16_t>(p);
            } catch (...) {
                return reply_http(400, "Bad Request");
            }
        }
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);

        char why = 0;
        const int remote = open(host, port, method == "CONNECT" ? "HTTPS" : "HTTP", &why);
        // A refusal by rule or by the loopback check is 403; an unknown name or a failed connect
        // is 502.
        if (remote < 0)
            return reply_http(why == 'r' || why == 'l' ? 403 : 502,
                              why == 'r' || why == 'l' ? "Forbidden" : "Bad Gateway");

        if (method == "CONNECT") {
            // The reply must precede the tunnelled bytes. If it cannot be sent, relay() never
            // runs, so its cleanup is done here.
            if (!send_all(fd_, "HTTP/1.1 200 Connection established\r\n\r\n")) {
                table_.remove(conn_);
                ::close(remote);
                return;
            }
            return relay(remote, rest);
        }
        // Rewrite to origin form; one request per connection keeps the forwarding simple.
        std::string out = fmt::format("{} {} {}\r\n", method, path, version);
        // Starts behind the request line, which has already been rewritten.
        std::size_t pos = line_end + 2;
        while (pos < head.size()) {
            const auto e = head.find("\r\n", pos);
            const std::string h = head.substr(pos, e - pos);
            pos = e + 2;
            const std::string name = lower(h.substr(0, h.find(':')));
            // These headers concern the hop between client and proxy. The client's Connection
            // header is replaced by the one added below.
            if (name == "proxy-connection" || name == "proxy-authorization" || name == "connection" ||
                name == "keep-alive")
                continue;
            out += h + "\r\n";
        }
        // Asking the server to close after its response is what ends the relay.
        out += "Connection: close\r\n\r\n";
        // Body bytes not yet received follow through the relay. The upload counter starts with the
        // rewritten head, not with the bytes the client sent.
        out += rest;
        relay(remote, out);
    }

    void reply_http(int status, std::string_view reason) {
        // A failed send needs no handling, because run() closes the socket next.
        send_all(fd_, fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", status,
                                  reason));
    }

    // ---- SOCKS5 (RFC 1928), no authentication, CONNECT only ----
    void socks5() {
        // The greeting is a version byte and a method count, then the methods. The version was
        // already tested by the peek in run().
        unsigned char hdr[2];
        if (!recv_exact(fd_, hdr, 2)) return;
        // The count is one byte, so 255 entries are enough for any greeting.
        std::array<unsigned char, 255> methods{};
        if (!recv_exact(fd_, methods.data(), hdr[1])) return;
        bool no_auth = false;
        for (unsigned i = 0; i < hdr[1]; ++i) no_auth = no_auth || methods[i] == 0x00;
        // 0xFF tells the client that none of its methods is accepted; an empty list also ends
        // here.
        const unsigned char choice[2] = {0x05, static_cast<unsigned char>(no_auth ? 0x00 : 0xFF)};
        if (!send_all(fd_, reinterpret_cast<const char*>(choice), 2) || !no_auth) return;

        // Version, command, a reserved byte that is ignored, and the address type.
        unsigned char req[4];
        if (!recv_exact(fd_, req, 4) || req[0] != 0x05) return;
        std::string host;
        if (req[3] == 0x01) {
            unsigned char a[4];
            if (!recv_exact(fd_, a, 4)) return;
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, a, text, sizeof text);
            host = text;
        } else if (req[3] == 0x03) {
            // A name is preceded by its length and has no terminator, so it can be up to 255 bytes
            // long.
            unsigned char len = 0;
            if (!recv_exact(fd_, &len, 1)) return;
            host.resize(len);
            if (!recv_exact(fd_, reinterpret_cast<unsigned char*>(host.data()), len)) return;
        } else if (req[3] == 0x04) {
            unsigned char a[16];
            if (!recv_exact(fd_, a, 16)) return;
            char text[INET6_ADDRSTRLEN];
            inet_ntop(AF_INET6, a, text, sizeof text);
            host = text;
        } else {
            // The length of an unknown address type cannot be known, so the port behind it is not
            // read.
            return socks_reply(0x08);
        }
        unsigned char p[2];
        if (!recv_exact(fd_, p, 2)) return;
        // The port is in network byte order: 0x1F 0x90 gives 31 * 256 + 144 = 8080.
        const std::uint16_t port = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
        // The command is tested only now, after the address and port have been read.
        if (req[1] != 0x01) return socks_reply(0x07);  // only CONNECT

        char why = 0;
        const int remote = open(host, port, "Socks5", &why);
        // The codes are those of RFC 1928: 0x02 not allowed by the ruleset, 0x04 host unreachable,
        // 0x05 connection refused.
        if (remote < 0) return socks_reply(why == 'r' || why == 'l' ? 0x02 : why == 'n' ? 0x04 : 0x05);
        socks_reply(0x00);
        // The reads above took exact lengths, so data the client sent early is still in the socket
        // and nothing needs to be passed along.
        relay(remote, {});
    }

    void socks_reply(unsigned char code) {
        const unsigned char r[10] = {0x05, code, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
        send_all(fd_, reinterpret_cast<const char*>(r), sizeof r);
    }

    int fd_;
    Peer peer_;
    InboundKind kind_;
    std::uint16_t inbound_port_;
    CoreState& state_;
    ConnectionTable& table_;
    // Empty until open() succeeds; shared with the table while the connection is registered.
    std::shared_ptr<Tracked> conn_;
};

}  // namespace

Inbound::Inbound(InboundKind kind, CoreState& state, ConnectionTable& table)
    : kind_(kind), state_(state), table_(table) {}

Inbound::~Inbound() {
    stop();
}

// Binds, listens and starts the accept thread. On failure it fills error, which must not be null,
// and leaves the object as it was, so stop() has nothing to do.
bool Inbound::start(std::uint16_t port, std::string* error) {
    // Always loopback, whatever "allow-lan" says: the stand-in must not serve the network.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a port be bound again while old connections on it are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        *error = fmt::format("listen tcp 127.0.0.1:{}: bind: {}", port, std::strerror(errno));
        ::close(fd);
        return false;
    }
    // The socket and port must be stored before the thread starts, since accept_loop() reads them.
    fd_ = fd;
    port_ = port;
    log_line(LogLevel::Info, fmt::format("{} listening at: 127.0.0.1:{}", kind_label(kind_), port));
    thread_ = std::thread([this] { accept_loop(); });
    return true;
}

// Ends the accept thread and frees the port; running sessions go on. A second call, or one without
// a successful start, returns at once.
void Inbound::stop() {
    if (fd_ < 0) return;
    // Set before the shutdown, so the woken loop finds it.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
    // The join must come before the close; otherwise the thread could call accept on a descriptor
    // number that has been reused.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    fd_ = -1;
}

void Inbound::accept_loop() {
    while (!stopping_) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        if (c < 0) {
            // An interrupted call or a client that left before being accepted concerns a single
            // attempt. Other errors, including the one after shutdown, end the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        Peer peer;
        if (ss.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            peer = {text, ntohs(a->sin_port)};
        }
        // Sessions only touch the process-wide state and table, which outlive them.
        std::thread([c, peer, kind = kind_, port = port_, &state = state_, &table = table_] {
            Session(c, peer, kind, port, state, table).run();
        }).detach();
    }
}

// Brings one slot to the wanted port: unchanged if it already listens there, closed for zero or a
// negative number, and otherwise replaced.
void Inbounds::apply_one(std::unique_ptr<Inbound>& slot, std::int64_t port, InboundKind kind) {
    if (slot && port == slot->port()) return;
    // The old listener goes before the new port is tried, so a failed start leaves the slot empty.
    slot.reset();
    if (port <= 0) return;
    // Tested before the narrowing below, which would turn 70000 into 4464.
    if (port > 65535) {
        log_line(LogLevel::Error, fmt::format("Start {} server error: listen tcp 127.0.0.1:{}: invalid port",
                                              kind_label(kind), port));
        return;
    }
    auto inbound = std::make_unique<Inbound>(kind, state_, table_);
    std::string error;
    if (inbound->start(static_cast<std::uint16_t>(port), &error))
        slot = std::move(inbound);
    else
        log_line(LogLevel::Error, fmt::format("Start {} server error: {}", kind_label(kind), error));
}

void Inbounds::apply(std::int64_t http, std::int64_t socks, std::int64_t mixed) {
    // Keeps bound() from seeing a half-changed set and lets one reconfiguration run at a time. A
    // failure in one slot does not stop the others.
    std::lock_guard lock(mu_);
    apply_one(http_, http, InboundKind::Http);
    apply_one(socks_, socks, InboundKind::Socks);
    apply_one(mixed_, mixed, InboundKind::Mixed);
}

Inbounds::Ports Inbounds::bound() const {
    std::lock_guard lock(mu_);
    // Zero stands for a kind that is not listening, including one whose start failed.
    return {http_ ? http_->port() : 0, socks_ ? socks_->port() : 0, mixed_ ? mixed_->port() : 0};
}

}  // namespace corvessa::testbed::core
