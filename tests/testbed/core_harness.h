// Harness for the stand-in core tests: the real `mihomo` stand-in as a child process in a
// temporary directory, libcurl as the client, and small servers on 127.0.0.1 as destinations.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testbed_core {

std::uint16_t free_port();

struct Reply {
    long status = 0;  // 0 when the request failed
    std::string body;
    std::string content_type;
};

struct RequestOptions {
    std::string body;
    bool has_body = false;
    std::vector<std::string> headers;
    std::string proxy;    // e.g. "http://127.0.0.1:7890" or "socks5h://127.0.0.1:7890"
    bool tunnel = false;  // HTTP CONNECT through the proxy
    long timeout_ms = 10000;
};

Reply request(const std::string& method, const std::string& url, const RequestOptions& options = {});

// A running stand-in core.
class CoreProcess {
public:
    CoreProcess() = default;
    ~CoreProcess();
    CoreProcess(const CoreProcess&) = delete;
    CoreProcess& operator=(const CoreProcess&) = delete;

    void spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
               const std::filesystem::path& output_file);
    // The wait status once the process has ended within the time, else nothing.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    void kill_now();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Echoes every byte back until the peer closes; counts accepted connections.
class EchoServer {
public:
    EchoServer();
    ~EchoServer();
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int connect_tcp(std::uint16_t port);
// SOCKS5 handshake with a domain-name (ATYP 3) or IPv4 literal destination; returns the reply
// code (0 = success) and leaves the socket in `fd`.
int socks5_connect(std::uint16_t proxy_port, const std::string& host, std::uint16_t port, int* fd);
bool send_text(int fd, const std::string& text);
std::string recv_some(int fd, std::size_t want, std::chrono::milliseconds timeout);
// True when the peer closed the socket (EOF or reset) within the time.
bool closed_by_peer(int fd, std::chrono::milliseconds timeout);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

}  // namespace testbed_core
