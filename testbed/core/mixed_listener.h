// The inbound ports: a real HTTP (plain and CONNECT) and SOCKS5 proxy on 127.0.0.1 that
// forwards to loopback destinations only, so tests never leave the machine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connections.h"
#include "core_state.h"

namespace corvessa::testbed::core {

enum class InboundKind { Http, Socks, Mixed };

class Inbound {
public:
    Inbound(InboundKind kind, CoreState& state, ConnectionTable& table);
    ~Inbound();
    Inbound(const Inbound&) = delete;
    Inbound& operator=(const Inbound&) = delete;

    // Binds 127.0.0.1:port and starts accepting. Failure: the bind error's text.
    bool start(std::uint16_t port, std::string* error);
    void stop();
    std::uint16_t port() const { return port_; }

private:
    void accept_loop();

    InboundKind kind_;
    CoreState& state_;
    ConnectionTable& table_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The three inbound ports the configuration names ("port", "socks-port", "mixed-port").
class Inbounds {
public:
    Inbounds(CoreState& state, ConnectionTable& table) : state_(state), table_(table) {}
    // Re-creates each listener whose port changed; 0 closes it. Bind failures are only logged.
    void apply(std::int64_t http, std::int64_t socks, std::int64_t mixed);
    struct Ports {
        int http = 0;
        int socks = 0;
        int mixed = 0;
    };
    Ports bound() const;

private:
    void apply_one(std::unique_ptr<Inbound>& slot, std::int64_t port, InboundKind kind);

    CoreState& state_;
    ConnectionTable& table_;
    mutable std::mutex mu_;
    std::unique_ptr<Inbound> http_, socks_, mixed_;
};

}  // namespace corvessa::testbed::core
