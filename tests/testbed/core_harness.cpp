/*
 * Supplies what the core tests need around the child process: loopback ports, an HTTP client on
 * libcurl, starting and reaping the core, an echo destination, and raw TCP and SOCKS5 calls. A
 * test usually picks ports with free_port(), writes a configuration, spawns the core and repeats
 * request() until it answers. Most failures come back as values, such as status 0, -1, false or a
 * short string, so the test decides what they mean; a failed spawn throws. CoreProcess keeps pid_
 * at -1 whenever it has no child left to reap.
 */
#include "core_harness.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testbed_core {

// Binding with port 0 lets the kernel choose, and getsockname() tells which port it took. The
// socket is closed before returning, so the port is free but not reserved and should be bound
// soon.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

namespace {

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    // libcurl aborts the transfer when the callback returns another number than it was given.
    return size * n;
}

}  // namespace

Reply request(const std::string& method, const std::string& url, const RequestOptions& o) {
    // A static local is initialised once, even with several threads, and before the first handle
    // is made.
    static const bool init = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)init;
    CURL* c = curl_easy_init();
    Reply r;
    curl_slist* headers = nullptr;
    for (const auto& h : o.headers) headers = curl_slist_append(headers, h.c_str());
    if (o.has_body) headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.timeout_ms);
    // Keeps libcurl from using signals for time-outs, which matters in a process with other
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    if (o.has_body) {
        // libcurl keeps this pointer without copying, so the body must outlive the transfer. The
        // explicit size allows empty bodies and zero bytes, and CURLOPT_CUSTOMREQUEST keeps the
        // method from turning into POST.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, o.body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(o.body.size()));
    }
    if (!o.proxy.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, o.proxy.c_str());
        if (o.tunnel) curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_PROXY, "");  // ignore any proxy of the environment
    }
    // On a failure, including a refused CONNECT, the status stays 0, though the body may hold
    // bytes that had already arrived.
    if (curl_easy_perform(c) == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
        char* ct = nullptr;
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
        // The string belongs to the handle, so it is copied before the cleanup.
        if (ct != nullptr) r.content_type = ct;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return r;
}

CoreProcess::~CoreProcess() {
    kill_now();
}

// The child gets this process's environment without the MIHOMO_STANDIN_ variables, then extra_env,
// so a setting in the calling shell cannot script a fault. args[0] must be a path, as
// posix_spawn() does not search PATH. An earlier child has to be reaped first, because its pid is
// overwritten.
void CoreProcess::spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                        const std::filesystem::path& output_file) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "MIHOMO_STANDIN_", 15) != 0) env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    // The arrays point into args and env, so neither may change before the spawn.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Appending keeps the output of earlier runs, and the dup2 that follows puts stderr into the
    // same file in order.
    posix_spawn_file_actions_addopen(&fa, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid_ < 0) throw std::runtime_error("cannot start the stand-in core");
}

// Returns the raw wait status, to be read with WIFEXITED and WEXITSTATUS. The child is checked at
// least once even with a zero timeout. After a success pid_ is -1, so a second call returns
// nothing.
std::optional<int> CoreProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ < 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// SIGKILL cannot be caught, so the blocking waitpid() comes to an end. Without a child the call
// does nothing.
void CoreProcess::kill_now() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// The socket listens before the thread starts, so a client may connect as soon as the constructor
// returns.
EchoServer::EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            // A thread per connection lets several stay open at once. It holds just the
            // descriptor, by value, so it may outlive the server object.
            std::thread([c] {
                char buf[4096];
                ssize_t n;
                while ((n = ::recv(c, buf, sizeof buf, 0)) > 0)
                    if (::send(c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
                ::close(c);
            }).detach();
        }
    });
}

// The shutdown wakes the blocked accept(). The descriptor is closed after the join, so its number
// cannot be reused while the thread still works with it.
EchoServer::~EchoServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
}

int connect_tcp(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // A silent peer makes a later recv() fail after 5 s instead of hanging the test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Returns -1 when the connection or the exchange itself fails. *fd is set before the handshake and
// stays open after a failed one, so the caller closes it in either case.
int socks5_connect(std::uint16_t proxy_port, const std::string& host, std::uint16_t port, int* fd) {
    *fd = connect_tcp(proxy_port);
    if (*fd < 0) return -1;
    // Version 5, one method offered, method 0 (no authentication).
    const unsigned char hello[3] = {0x05, 0x01, 0x00};
    unsigned char answer[2];
    if (::send(*fd, hello, 3, MSG_NOSIGNAL) != 3 || ::recv(*fd, answer, 2, MSG_WAITALL) != 2 ||
        answer[1] != 0)
        return -1;
    std::string req = {0x05, 0x01, 0x00};
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        req += '\x01';
        req.append(reinterpret_cast<const char*>(&v4), 4);
    } else {
        req += '\x03';
        // The length is a single byte, so a name may have at most 255 bytes.
        req += static_cast<char>(host.size());
        req += host;
    }
    // High byte first: port 8080 is sent as 0x1F 0x90.
    req += static_cast<char>(port >> 8);
    req += static_cast<char>(port & 0xFF);
    if (!send_text(*fd, req)) return -1;
    // Ten bytes is a reply with an IPv4 address: 4 of header, 4 of address, 2 of port.
    unsigned char reply[10];
    if (::recv(*fd, reply, sizeof reply, MSG_WAITALL) != static_cast<ssize_t>(sizeof reply)) return -1;
    return reply[1];
}

bool send_text(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Returns what has arrived once `want` is reached, the time is up or the peer closes. It can be
// longer than `want`, as one recv() takes up to 4096 bytes.
std::string recv_some(int fd, std::size_t want, std::chrono::milliseconds timeout) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool closed_by_peer(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char c;
    // 0 is an orderly close and a negative value an error such as a reset. If data is waiting
    // instead, one byte of it is consumed and the answer is false.
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// A file that cannot be opened reads as empty, so a log may be polled before it exists.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace testbed_core
