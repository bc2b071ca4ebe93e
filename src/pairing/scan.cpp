/*
 * Finds a television by trying every host address of the local /24 networks in parallel.
 * get_local_subnets supplies the prefixes, scan_for_tv expands them into one host list, and its
 * workers take hosts from that list by a shared index and call probe on each. The first match
 * raises a flag that stops the workers from taking further hosts, and the result is read only
 * after all of them have been joined.
 */
#include "pairing/scan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "system/interfaces.h"
#include "utils/logger.h"
#include "utils/utf8.h"

namespace corvessa::pairing {

namespace {

// Closes the descriptor on every return path of probe. A copy would close it a second time, so
// keep it a plain local.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// True on any event, including an error or hang-up, so the caller must still check the socket.
// False on time-out or failure. A signal restarts the wait with the full time-out.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TvAddress& a) {
    j = nlohmann::ordered_json::object();
    j["ip"] = a.ip;
    j["port"] = a.port;
}

std::vector<std::string> get_local_subnets(const InterfaceLister& interfaces) {
    std::vector<std::string> prefixes;
    // An empty lister means the system's own list; a lister that returns nullopt leads to the
    // default prefixes below.
    if (auto pairs = interfaces ? interfaces() : system::interfaces::list_ipv4_addresses()) {
        for (const auto& [name, ip] : *pairs) {
            in_addr addr{};
            if (::inet_pton(AF_INET, ip.c_str(), &addr) != 1) continue;  // IPv6 and anything else
            // s_addr is in network byte order, so b[0] is the first octet on any machine.
            const auto b = reinterpret_cast<const unsigned char*>(&addr.s_addr);
            if (b[0] == 127 || (b[0] == 169 && b[1] == 254)) continue;
            std::string prefix = fmt::format("{}.{}.{}", b[0], b[1], b[2]);
            if (std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end()) continue;
            CLOG_DEBUG("发现网络接口 {}: {} -> 网段 {}", name, ip, prefix);
            prefixes.push_back(std::move(prefix));
        }
    }
    if (prefixes.empty()) {
        CLOG_WARN("无法获取本地网段，使用默认网段");
        prefixes = {"192.168.1", "192.168.0"};
    }
    return prefixes;
}

bool reply_matches(std::string_view first_read) {
    // The read may end in the middle of a multi-byte character, hence the lossy conversion. A body
    // such as {"paired":false,"remainingSeconds":287} after a 200 status line matches; the 404 and
    // 410 texts lack the key.
    const std::string text = utils::utf8::lossy(first_read);
    return text.find("200") != std::string::npos && text.find("remainingSeconds") != std::string::npos;
}

// Connect, write and read each get the time-out afresh, so with 100 ms one host can hold a worker
// for about 300 ms.
bool probe(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
    Fd s{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return false;

    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS || !wait_for(s.fd, POLLOUT, timeout)) return false;
        // A refused connection also makes the socket writable; SO_ERROR tells it apart from an
        // established one.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
    }

    const std::string target = fmt::format("{}:{}", host, port);
    const std::string request =
        fmt::format("GET /pairing/info HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", target);
    std::size_t sent = 0;
    // One deadline for the whole request, so a peer that accepts a few bytes at a time cannot
    // extend it.
    const auto write_deadline = std::chrono::steady_clock::now() + timeout;
    while (sent < request.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return here instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                write_deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !wait_for(s.fd, POLLOUT, left)) return false;  // write timed out
            continue;
        }
        break;  // a write error is not fatal: the read below decides
    }

    if (!wait_for(s.fd, POLLIN, timeout)) return false;
    char buf[256];
    const ssize_t got = ::recv(s.fd, buf, sizeof buf, 0);
    // Zero means the peer closed without sending anything, which counts as no match, like an
    // error.
    if (got <= 0) return false;
    return reply_matches(std::string_view(buf, static_cast<std::size_t>(got)));
}

std::optional<TvAddress> scan_for_tv(ScanOptions options) {
    const auto prefixes = get_local_subnets(options.interfaces);
    std::vector<std::string> quoted;
    for (const auto& p : prefixes) quoted.push_back(fmt::format("\"{}\"", p));
    CLOG_INFO("扫描网段: [{}]", fmt::join(quoted, ", "));

    std::vector<std::string> hosts;
    hosts.reserve(prefixes.size() * 254);
    for (const auto& p : prefixes) {
        // 0 and 255 are the network and broadcast addresses of a /24. Two prefixes make 508 hosts;
        // 50 workers need about 11 rounds, roughly 1.1 s when each host only times out on connect.
        for (int h = 1; h <= 254; ++h) hosts.push_back(fmt::format("{}.{}", p, h));
    }

    std::mutex queue_mutex;
    std::size_t next = 0;
    std::atomic<bool> found{false};
    std::mutex result_mutex;
    std::optional<TvAddress> result;

    auto worker = [&] {
        for (;;) {
            if (found.load()) return;
            std::string host;
            {
                std::lock_guard lock(queue_mutex);
                if (next >= hosts.size()) return;
                host = hosts[next++];
            }
            // Another worker may have succeeded while this one waited for the queue lock; checking
            // again saves a probe.
            if (found.load()) return;
            if (!probe(host, options.port, options.timeout)) continue;
            found.store(true);
            std::lock_guard lock(result_mutex);
            // Probes already under way may match too; the last one to get here decides the result.
            result = TvAddress{host, options.port};
            return;
        }
    };
    {
        // The jthread destructors join at the end of this block. The workers use the queue, flag
        // and result by reference, so those must be declared outside it.
        std::vector<std::jthread> workers;
        const unsigned count = std::max(1u, options.workers);
        for (unsigned i = 0; i < count; ++i) {
            try {
                workers.emplace_back(worker);
            } catch (const std::system_error&) {
                break;  // fewer workers carry the queue to its end
            }
        }
        // When not even one thread could be created, the calling thread scans the whole list
        // itself.
        if (workers.empty()) worker();
    }  // every worker has ended, probes under way included

    if (result) CLOG_INFO("HTTP 扫描发现 TV: {}:{}", result->ip, result->port);
    return result;
}

}  // namespace corvessa::pairing
