// TXT lookups for the gateway configuration: plain DNS over UDP (c-ares) and DNS-over-HTTPS in
// the wire format (RFC 8484, POST) over the program's HTTP client with certificate checks on.
// Each lookup asks exactly one server, with one attempt and a 5-second time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace corvessa::api::gateway {

struct Resolver {
    enum class Transport : std::uint8_t { Doh, Udp };
    std::string label;  // "DoH-Google", "UDP-AliDNS", ... (log lines, race winner)
    Transport transport = Transport::Udp;
    std::string server_name;  // DoH: the TLS name checked against the certificate
    std::string address;      // IPv4 address
    std::uint16_t port = 53;
};

// One TXT record: its character-strings in order.
using TxtRecord = std::vector<std::string>;

inline constexpr std::chrono::milliseconds kLookupTimeout{5000};

// The brand's table: four DoH servers, then three UDP servers, with their fixed labels.
std::vector<Resolver> resolver_table();
// Tests point the lookups at servers on 127.0.0.1; nullopt restores the brand's table.
void set_resolver_table_for_testing(std::optional<std::vector<Resolver>> table);
// Parses the brand's form ("name@ip:port" for the four DoH entries, "ip:port" for the three
// UDP entries, "|"-joined); entries that do not parse are left out.
std::vector<Resolver> parse_resolver_table(std::string_view text);

// The name as queried: with a final "." added when it has none.
std::string fully_qualified(std::string_view name);

// The TXT records of an answer (records of other types ignored). Failure (4003) carries the
// resolver's or the HTTP client's error.
Result<std::vector<TxtRecord>> resolve_txt_via_udp(const Resolver& resolver, std::string_view name);
Result<std::vector<TxtRecord>> resolve_txt_via_doh(const Resolver& resolver, std::string_view name);
Result<std::vector<TxtRecord>> resolve_txt(const Resolver& resolver, std::string_view name);

// The TXT records of a DNS answer message; an error for a message that is no answer.
Result<std::vector<TxtRecord>> txt_records_of_answer(std::string_view message);

}  // namespace corvessa::api::gateway
