// The phone side of pairing: find a television's pairing server on the local /24 networks by
// probing port 38888 of every host with GET /pairing/info. Plain TCP with a hand-written
// request; one read of at most 256 bytes decides.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvessa::pairing {

struct TvAddress {
    std::string ip;
    std::uint16_t port = 38888;
};
// {"ip","port"}
void to_json(nlohmann::ordered_json& j, const TvAddress& a);

using InterfaceLister = std::function<std::optional<std::vector<std::pair<std::string, std::string>>>()>;

struct ScanOptions {
    std::chrono::milliseconds timeout{100};  // each of connect, write and read
    std::uint16_t port = 38888;
    unsigned workers = 50;
    InterfaceLister interfaces;  // default: the machine's (name, IPv4) pairs
};

// The /24 prefixes ("192.168.1") of the usable IPv4 addresses, each once, in the kernel's order;
// "192.168.1" and "192.168.0" when there is none.
std::vector<std::string> get_local_subnets(const InterfaceLister& interfaces);

// Whether the first read of a reply shows a pairing server with an open session.
bool reply_matches(std::string_view first_read);

// Probes one host: connect, send the request, read once. True when the reply matches.
bool probe(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

std::optional<TvAddress> scan_for_tv(ScanOptions options = {});

}  // namespace corvessa::pairing
