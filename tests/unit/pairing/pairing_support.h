// Helpers for the pairing tests: a clock the test moves by hand, and a raw TCP client on
// 127.0.0.1 that sends exact bytes and collects exact replies.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "pairing/session.h"

namespace corvessa::pairing_testing {

class ManualClock {
public:
    std::chrono::steady_clock::time_point now() const {
        return base_ + std::chrono::milliseconds(offset_ms_.load());
    }
    void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }
    pairing::Clock fn() {
        return [this] { return now(); };
    }

private:
    std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> offset_ms_{0};
};

// A connected socket to 127.0.0.1:port; -1 when the connection fails.
inline int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void send_text(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Reads until the peer closes, `want` bytes arrived, or `timeout` passed since the last byte.
inline std::string read_reply(int fd, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
                              std::size_t want = SIZE_MAX) {
    std::string out;
    char buf[4096];
    while (out.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// One request on a fresh connection; the reply read whole (the body's length decides).
inline std::string round_trip(std::uint16_t port, const std::string& request) {
    const int fd = connect_loopback(port);
    if (fd < 0) return "connect failed";
    send_text(fd, request);
    std::string reply;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
        const auto head_end = reply.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        std::size_t length = 0;
        if (auto cl = reply.find("Content-Length: "); cl != std::string::npos && cl < head_end)
            length = std::stoul(reply.substr(cl + 16));
        if (reply.size() >= head_end + 4 + length) break;
    }
    ::close(fd);
    return reply;
}

inline std::string post(const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: tv\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace corvessa::pairing_testing
