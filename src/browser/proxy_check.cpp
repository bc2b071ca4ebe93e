/*
 * Tests an address by opening a TCP connection and dropping it, and builds the browser's error
 * records with their JSON forms. check_proxy_availability sets one deadline that name resolution
 * and every connect_one attempt share, so several addresses do not multiply the wait. The resolver
 * thread and the caller meet in a Resolution, whose mutex settles which of them frees the address
 * list. The JSON objects keep insertion order, so the order of the assignments is the order of the
 * keys.
 */
#include "browser/proxy_check.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "utils/error.h"

namespace corvessa::browser::session {

namespace {

using Clock = std::chrono::steady_clock;

// The resolver cannot be interrupted: it runs on a thread of its own, and a caller that stops
// waiting leaves it the job of freeing its answer.
struct Resolution {
    // Guards every field below.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    // Set by a caller that gave up; the resolver thread then frees its list instead of storing it.
    bool abandoned = false;
    int rc = 0;
    // Belongs to this record only between the resolver storing it and the caller taking it out.
    addrinfo* list = nullptr;
};

std::shared_ptr<Resolution> resolve(const std::string& host, std::uint16_t port) {
    auto r = std::make_shared<Resolution>();
    // The detached thread may outlive the caller, so it holds copies of the host and port and its
    // own share of the Resolution.
    std::thread([r, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // The service is always a decimal port, so no service name lookup is needed.
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* list = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        std::lock_guard lock(r->mu);
        if (r->abandoned) {
            if (list) ::freeaddrinfo(list);
            return;
        }
        r->rc = rc;
        r->list = list;
        r->done = true;
        r->cv.notify_all();
    }).detach();
    return r;
}

std::string os_error(int err) {
    return AppError::from_errno(err).text();
}

// One non-blocking connection attempt until `deadline`: 0 when connected, else the errno
// (ETIMEDOUT when the deadline passed first).
int connect_one(const addrinfo* ai, Clock::time_point deadline) {
    // Non-blocking, so that connect returns at once and the deadline, not the system's own connect
    // timeout, bounds the wait.
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) return errno;
    int err = 0;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            // Assumed until poll reports the socket ready; leaving the loop early therefore
            // reports a timeout.
            err = ETIMEDOUT;
            for (;;) {
                // Recomputed each round, so a poll interrupted by a signal resumes with the time
                // left, not the full limit. Less than a millisecond left rounds down to 0 and
                // counts as expired.
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) break;
                pollfd p{fd, POLLOUT, 0};
                const int n = ::poll(&p, 1, static_cast<int>(left));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                // Ready does not mean connected: a refused attempt also wakes poll. SO_ERROR gives
                // the real outcome, 0 for success, and overwrites the preset timeout.
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                break;
            }
        }
    }
    ::close(fd);
    return err;
}

ProxyCheckResult failed(std::string text) {
    return ProxyCheckResult{false, std::nullopt, std::move(text)};
}

}  // namespace

nlohmann::ordered_json proxy_check_to_json(const ProxyCheckResult& r) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["available"] = r.available;
    out["latency_ms"] =
        r.latency_ms ? nlohmann::ordered_json(*r.latency_ms) : nlohmann::ordered_json(nullptr);
    out["error"] = r.error ? nlohmann::ordered_json(*r.error) : nlohmann::ordered_json(nullptr);
    return out;
}

ProxyCheckResult check_proxy_availability(const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    const auto deadline = start + limit;
    auto r = resolve(host, port);
    addrinfo* list = nullptr;
    {
        std::unique_lock lock(r->mu);
        // The predicate is checked once more at the deadline, so an answer that arrived just in
        // time is still used. Setting abandoned under the same lock leaves no gap in which the
        // list could be lost.
        if (!r->cv.wait_until(lock, deadline, [&] { return r->done; })) {
            r->abandoned = true;
            return failed("Connection timeout");
        }
        if (r->rc != 0) {
            const std::string why = r->rc == EAI_SYSTEM ? os_error(errno) : ::gai_strerror(r->rc);
            return failed("Connection failed: " + why);
        }
        // Ownership moves to this function, which frees the list after the last attempt.
        list = r->list;
        r->list = nullptr;
    }
    int err = ECONNREFUSED;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        err = connect_one(ai, deadline);
        if (err == 0 || err == ETIMEDOUT) break;
    }
    ::freeaddrinfo(list);
    if (err == ETIMEDOUT) return failed("Connection timeout");
    if (err != 0) return failed("Connection failed: " + os_error(err));
    // Measured from before name resolution, so a slow lookup counts towards the latency. Fractions
    // are cut off: 1.9 ms is reported as 1.
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return ProxyCheckResult{true, static_cast<std::uint64_t>(span < 0 ? 0 : span), std::nullopt};
}

BrowserError browser_not_open() {
    return BrowserError{"E7005", "浏览器未打开", utils::time::now(), true, "请先打开浏览器"};
}

// The default text is used only when details is absent; an empty string is kept as the message.
BrowserError proxy_unavailable(const std::optional<std::string>& details) {
    return BrowserError{"E7002", details.value_or("代理隧道不可用"), utils::time::now(), true,
                        "请确保 VPN 已连接"};
}

namespace {
nlohmann::ordered_json suggested(const BrowserError& e) {
    return e.suggested_action ? nlohmann::ordered_json(*e.suggested_action) : nlohmann::ordered_json(nullptr);
}
std::string stamp(const BrowserError& e) {
    return utils::time::format_rfc3339(e.timestamp);
}
}  // namespace

nlohmann::ordered_json browser_error_to_json(const BrowserError& e) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["code"] = e.code;
    out["message"] = e.message;
    out["timestamp"] = stamp(e);
    out["recoverable"] = e.recoverable;
    out["suggested_action"] = suggested(e);
    return out;
}

// Differs from browser_error_to_json only in key order, with the timestamp last.
nlohmann::ordered_json browser_error_rejection(const BrowserError& e) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["code"] = e.code;
    out["message"] = e.message;
    out["recoverable"] = e.recoverable;
    out["suggested_action"] = suggested(e);
    out["timestamp"] = stamp(e);
    return out;
}

}  // namespace corvessa::browser::session
