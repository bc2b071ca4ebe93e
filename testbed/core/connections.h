// The live connections of the mixed port and the running byte totals, as GET /connections
// reports them; closing from the controller shuts the sockets down under the table's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core_state.h"

namespace corvessa::testbed::core {

struct Tracked {
    std::string id;
    ojson metadata;
    std::string start;
    std::vector<std::string> chains;
    std::string rule;
    std::string rule_payload;
    std::atomic<std::uint64_t> upload{0};
    std::atomic<std::uint64_t> download{0};
    int client_fd = -1;
    int remote_fd = -1;
};

class ConnectionTable {
public:
    void add(const std::shared_ptr<Tracked>& c);
    // Takes the connection out; its owner closes the sockets afterwards.
    void remove(const std::shared_ptr<Tracked>& c);
    void count_upload(Tracked& c, std::uint64_t n);
    void count_download(Tracked& c, std::uint64_t n);
    ojson snapshot() const;
    void close(const std::string& id);
    void close_all();

private:
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Tracked>> live_;
    std::atomic<std::uint64_t> upload_total_{0};
    std::atomic<std::uint64_t> download_total_{0};
};

}  // namespace corvessa::testbed::core
