// A DNS server for TXT records on 127.0.0.1: plain DNS over UDP and, through the stand-in's
// "/dns-query" area, DNS-over-HTTPS in the wire format (POST application/dns-message). Names
// without records are answered NXDOMAIN; every query is counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin.h"

namespace corvessa::testbed::panel {

class DnsResponder {
public:
    DnsResponder() = default;
    ~DnsResponder();
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    // UDP on 127.0.0.1; port 0 picks a free one. Returns the bound port, or -1.
    int start_udp(int port);
    void stop();

    // The TXT records of a name (case-insensitive, a final "." ignored): each record is its
    // character-strings (at most 255 bytes each).
    void set_records(const std::string& name, std::vector<std::vector<std::string>> records);
    void clear_records();

    // The answer message for a query message (also used by the DNS-over-HTTPS area); empty for
    // a message that is no query.
    std::string answer(const std::string& query);

    std::uint64_t udp_queries() const { return udp_queries_.load(); }
    std::uint64_t doh_queries() const { return doh_queries_.load(); }
    void count_doh() { ++doh_queries_; }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::vector<std::string>>> records_;
    std::atomic<std::uint64_t> udp_queries_{0};
    std::atomic<std::uint64_t> doh_queries_{0};
    std::atomic<bool> stop_{false};
    int fd_ = -1;
    std::thread thread_;
};

// "/dns-query" on every listener, answered by `dns`.
void install_doh_area(Standin& s, DnsResponder& dns);

// Records from their JSON form {"name": [["string", ...], ...]}.
void set_dns_records(DnsResponder& dns, const Json& records);

}  // namespace corvessa::testbed::panel
