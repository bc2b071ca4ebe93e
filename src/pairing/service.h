// The pairing service of a television: the one process-wide slot that holds the running pairing
// server, and the four operations the pairing commands run on it (start, stop, status, poll).
// Clock, ports, bind address, address source and pauses are injectable for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pairing/http_server.h"
#include "pairing/session.h"

namespace corvessa::pairing {

// A result or the plain (simplified Chinese) failure text the command rejects with.
template <class T>
using Answer = std::variant<T, std::string>;

struct ServiceOptions {
    Clock clock = steady_clock();
    std::uint16_t first_port = 38888;
    std::uint16_t last_port = 38897;
    std::string bind_host = "0.0.0.0";
    // The addresses to show; nullopt when the machine has none usable.
    std::function<std::optional<std::vector<std::string>>()> addresses;
    http::Limits limits;
    std::chrono::milliseconds stop_pause{100};
};

// The machine's IPv4 addresses, skipping loopback and link-local, in the kernel's order; else
// the primary local address when it is IPv4 and not loopback; else nullopt.
std::optional<std::vector<std::string>> local_addresses();

class PairingService {
public:
    explicit PairingService(ServiceOptions options = {});
    // Stops the service and waits (briefly) for its server threads to end.
    ~PairingService();

    Answer<PairingSession> start();
    void stop();
    std::optional<PairingSession> status();
    Answer<PairingSession> poll();

    // Whether the slot holds a server (for tests: a server whose thread ended frees it).
    bool running();

private:
    struct Handle {
        std::uint64_t id = 0;
        std::shared_ptr<SessionCell> cell;
        std::shared_ptr<http::Server> server;
    };
    struct Slot {
        std::mutex mutex;
        std::optional<Handle> handle;
        std::uint64_t next_id = 1;
        unsigned live_threads = 0;  // server threads not yet ended
        std::condition_variable ended;
    };
    ServiceOptions options_;
    std::shared_ptr<Slot> slot_;
};

// The process-wide service the commands use.
PairingService& PAIRING_SERVER();

}  // namespace corvessa::pairing
