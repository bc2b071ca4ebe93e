/*
 * Runs at most one current pairing session, held in a slot together with its HTTP server. start()
 * either returns the open session or replaces it: it picks a port, gathers addresses, draws a code
 * and hands the server to a detached thread that answers through handle_request. That thread and
 * the handle share the session cell, which is how status() and poll() see what a phone delivered.
 * Where both locks are needed, the slot's mutex is taken before the cell's; keep that order.
 */
#include "pairing/service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <openssl/rand.h>

#include "pairing/protocol.h"
#include "system/interfaces.h"
#include "utils/logger.h"

namespace corvessa::pairing {

namespace {

constexpr const char* kNoPort = "无法找到可用端口，请检查端口 38888-38897 是否被占用";
constexpr const char* kNoAddress = "无法获取本机 IP 地址，请检查网络连接";
constexpr const char* kNoSession = "无活动的配对会话";
constexpr const char* kExpired = "配对已过期";

bool usable_ipv4(const std::string& a) {
    in_addr addr{};
    if (::inet_pton(AF_INET, a.c_str(), &addr) != 1) return false;
    const auto b = reinterpret_cast<const unsigned char*>(&addr.s_addr);
    return b[0] != 127 && !(b[0] == 169 && b[1] == 254);
}

// Tests by really binding and listening, then closes the socket again. The port is not reserved,
// so one taken in the meantime shows up as an error from Server::start.
bool port_free(const std::string& host, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    (void)::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    // With SO_REUSEADDR a bind alone can succeed beside another bound socket; listen settles
    // whether the port can be served.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

// Uniform over 100000..999999 from the system's strong generator.
std::optional<std::string> make_code() {
    constexpr std::uint32_t span = 900000;
    // The largest multiple of 900000 that fits, 4294800000. Values from there up are drawn again,
    // since the remainder would otherwise favour low codes. A draw of 900001 gives 100001.
    constexpr std::uint32_t limit = UINT32_MAX - (UINT32_MAX % span);
    for (;;) {
        std::uint32_t r = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) return std::nullopt;
        if (r < limit) return std::to_string(100000 + r % span);
    }
}

}  // namespace

std::optional<std::vector<std::string>> local_addresses() {
    std::vector<std::string> out;
    if (auto pairs = system::interfaces::list_ipv4_addresses()) {
        for (const auto& [name, ip] : *pairs) {
            if (usable_ipv4(ip)) out.push_back(ip);
        }
    }
    if (!out.empty()) return out;
    // Reached when the list is missing or has no usable entry. inet_pton also turns away an IPv6
    // primary address.
    auto primary = system::interfaces::primary_local_ip();
    in_addr addr{};
    if (!primary || ::inet_pton(AF_INET, primary->c_str(), &addr) != 1) return std::nullopt;
    if (reinterpret_cast<const unsigned char*>(&addr.s_addr)[0] == 127) return std::nullopt;
    return std::vector<std::string>{*primary};
}

PairingService::PairingService(ServiceOptions options)
    : options_(std::move(options)), slot_(std::make_shared<Slot>()) {
    if (!options_.addresses) options_.addresses = local_addresses;
}

// The wait ends after two seconds even if a thread is still running; such a thread keeps the slot
// alive through its own shared pointer.
PairingService::~PairingService() {
    stop();
    std::unique_lock lock(slot_->mutex);
    slot_->ended.wait_for(lock, std::chrono::seconds(2), [this] { return slot_->live_threads == 0; });
}

Answer<PairingSession> PairingService::start() {
    std::lock_guard slot_lock(slot_->mutex);
    const auto now = options_.clock();
    if (slot_->handle) {
        std::lock_guard cell_lock(slot_->handle->cell->mutex);
        const auto& s = slot_->handle->cell->session;
        // Only an unpaired, unexpired session below the attempt limit is handed out again, with
        // the same code. The copy carries the seconds left instead of the full period, while the
        // stored session stays unchanged.
        if (s && !s->paired && s->age(now) < kSessionLifetime && s->failed_attempts < kMaxFailedAttempts) {
            PairingSession copy = *s;
            copy.valid_seconds = s->remaining_seconds(now);
            return copy;
        }
    }
    // The slot is emptied before the new server exists, so a failure further down leaves no
    // session at all. The pause gives the old thread time to leave serve() and let go of its
    // socket before the ports are tried.
    if (auto old = std::exchange(slot_->handle, std::nullopt)) {
        old->server->stop();
        std::this_thread::sleep_for(options_.stop_pause);
    }

    std::optional<std::uint16_t> port;
    // The counter is wider than a port number: with last_port at 65535 a 16-bit one would wrap to
    // 0 and never end the loop.
    for (unsigned p = options_.first_port; p <= options_.last_port; ++p) {
        if (port_free(options_.bind_host, static_cast<std::uint16_t>(p))) {
            port = static_cast<std::uint16_t>(p);
            break;
        }
    }
    if (!port) return std::string(kNoPort);

    auto addresses = options_.addresses();
    if (!addresses || addresses->empty()) return std::string(kNoAddress);

    auto code = make_code();
    if (!code) return std::string("启动 HTTP 服务器失败: 无法生成配对码");

    PairingSession session;
    session.code = std::move(*code);
    session.port = *port;
    session.addresses = std::move(*addresses);
    session.created_at = options_.clock();
    session.valid_seconds = 300;
    // Copied before the session moves into the cell, because from then on it belongs to the server
    // thread as well.
    PairingSession answer = session;
    auto cell = std::make_shared<SessionCell>();
    cell->session = std::move(session);

    auto started = http::Server::start(options_.bind_host, *port, options_.limits);
    if (!started.ok()) return "启动 HTTP 服务器失败: " + started.error().text();
    std::shared_ptr<http::Server> server = std::move(*started);
    CLOG_INFO("配对服务已启动，端口: {}", *port);

    const std::uint64_t id = slot_->next_id++;
    try {
        // Captures shared pointers and a copy of the clock, never this, so the thread can outlive
        // the service object.
        std::thread([server, cell, slot = slot_, id, clock = options_.clock]() mutable {
            server->serve([&](const http::Request& r) { return handle_request(r, *cell, clock); });
            CLOG_INFO("配对服务器已停止");
            // The listening socket closes here unless a handle still holds the server.
            server.reset();
            cell.reset();
            // A server that ended on its own frees the slot, so no later start answers for it.
            std::lock_guard lock(slot->mutex);
            // The id keeps a late-ending old thread from clearing the handle of a server started
            // after it.
            if (slot->handle && slot->handle->id == id) slot->handle.reset();
            --slot->live_threads;
            slot->ended.notify_all();
        }).detach();
        // Counting after the launch is enough: start() still holds the slot's mutex, which the
        // thread needs before it can count down.
        ++slot_->live_threads;
    } catch (const std::system_error& e) {
        return "启动 HTTP 服务器失败: " + std::string(e.what());
    }
    slot_->handle = Handle{id, std::move(cell), std::move(server)};
    return answer;
}

// Returns without waiting for the thread to end. With an empty slot it does nothing, so repeated
// calls are harmless.
void PairingService::stop() {
    std::lock_guard slot_lock(slot_->mutex);
    if (auto old = std::exchange(slot_->handle, std::nullopt)) {
        old->server->stop();
        CLOG_INFO("配对服务已停止");
    }
}

std::optional<PairingSession> PairingService::status() {
    std::lock_guard slot_lock(slot_->mutex);
    if (!slot_->handle) return std::nullopt;
    std::lock_guard cell_lock(slot_->handle->cell->mutex);
    const auto& s = slot_->handle->cell->session;
    if (!s || !s->valid(options_.clock())) return std::nullopt;
    // A full copy, token and e-mail included once paired; valid_seconds is the stored value, not
    // the time left.
    return *s;
}

Answer<PairingSession> PairingService::poll() {
    std::lock_guard slot_lock(slot_->mutex);
    if (!slot_->handle) return std::string(kNoSession);
    std::lock_guard cell_lock(slot_->handle->cell->mutex);
    const auto& s = slot_->handle->cell->session;
    // An expired session reads as kExpired here until a request makes handle_request drop it;
    // after that the answer is kNoSession.
    if (!s) return std::string(kNoSession);
    const auto now = options_.clock();
    if (!s->valid(now)) return std::string(kExpired);
    if (s->paired) {
        PairingSession copy = *s;
        // A paired answer reports the full 300 seconds rather than the time left, and keeps the
        // token and e-mail for the caller.
        copy.valid_seconds = 300;
        return copy;
    }
    PairingSession copy = *s;
    copy.token.reset();
    copy.email.reset();
    copy.valid_seconds = s->remaining_seconds(now);
    return copy;
}

bool PairingService::running() {
    std::lock_guard slot_lock(slot_->mutex);
    return slot_->handle.has_value();
}

PairingService& PAIRING_SERVER() {
    // Created on first use and never deleted, so the destructor and its wait do not run at process
    // exit.
    static PairingService* service = new PairingService();
    return *service;
}

}  // namespace corvessa::pairing
