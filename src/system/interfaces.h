// The machine's network interfaces with their addresses, as the C library lists them
// (getifaddrs, which asks the kernel over netlink). Used by the network-change monitor, the
// proxy readiness check (TUN detection) and the local-address command.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvessa::system::interfaces {

struct Interface {
    std::string name;
    std::vector<std::string> ipv4;  // dotted decimal, in listing order
    std::vector<std::string> ipv6;
    std::size_t address_count() const { return ipv4.size() + ipv6.size(); }
};

// Each interface once, in the order its name first appears, with all its IPv4 and IPv6
// addresses; nullopt when the listing fails.
std::optional<std::vector<Interface>> list_interfaces();

// Every (interface name, IPv4 address) pair in the kernel's order, duplicates included.
std::optional<std::vector<std::pair<std::string, std::string>>> list_ipv4_addresses();

// The address the kernel's routing would use as the source for outside traffic (a UDP socket
// is connected, which sends nothing); nullopt when there is no route.
std::optional<std::string> primary_local_ip();

using InterfaceLister = std::function<std::optional<std::vector<Interface>>()>;

}  // namespace corvessa::system::interfaces
