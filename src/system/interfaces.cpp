/*
 * Asks the system for interface addresses, and for the source address it would choose for outgoing
 * traffic, and returns them as text. Both listing functions walk the linked list from getifaddrs,
 * which holds an entry per address rather than per interface; one groups the entries by name and
 * the other keeps them flat. The third function reads the address off a connected socket instead.
 * Nothing is remembered between calls.
 */
#include "system/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvessa::system::interfaces {

namespace {

// `sa` must not be null; the list walkers test that first. Families other than IPv4 and IPv6 give
// none, such as the link-layer entries that Linux lists.
std::optional<std::string> text_of(const sockaddr* sa) {
    // Sized for the longest IPv6 text with its terminator, which also covers IPv4.
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf) == nullptr) return std::nullopt;
    } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf) == nullptr) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return std::string(buf);
}

}  // namespace

std::optional<std::vector<Interface>> list_interfaces() {
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0) return std::nullopt;
    std::vector<Interface> out;
    for (ifaddrs* it = head; it != nullptr; it = it->ifa_next) {
        if (it->ifa_name == nullptr) continue;
        // Looked up afresh for each entry, because a push_back may move the elements and leave an
        // older pointer dangling.
        Interface* iface = nullptr;
        for (auto& i : out)
            if (i.name == it->ifa_name) iface = &i;
        // The name is recorded before the address is examined, so an interface without addresses
        // still appears, with empty lists.
        if (iface == nullptr) {
            out.push_back(Interface{it->ifa_name, {}, {}});
            iface = &out.back();
        }
        if (it->ifa_addr == nullptr) continue;
        auto text = text_of(it->ifa_addr);
        if (!text) continue;
        (it->ifa_addr->sa_family == AF_INET ? iface->ipv4 : iface->ipv6).push_back(std::move(*text));
    }
    ::freeifaddrs(head);
    return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> list_ipv4_addresses() {
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    for (ifaddrs* it = head; it != nullptr; it = it->ifa_next) {
        // The null test on the address must come before its family is read.
        if (it->ifa_name == nullptr || it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if (auto text = text_of(it->ifa_addr)) out.emplace_back(it->ifa_name, std::move(*text));
    }
    ::freeifaddrs(head);
    return out;
}

std::optional<std::string> primary_local_ip() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(53);
    ::inet_pton(AF_INET, "192.0.2.1", &dest.sin_addr);  // a documentation address: only the route is asked
    std::optional<std::string> out;
    // Connecting a UDP socket makes the kernel pick a route and a local address, which getsockname
    // then reads. With no route connect fails and the result stays none.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == 0) {
        sockaddr_in local{};
        // Goes in as the buffer's size and comes back as the address's length, so it must be set
        // before the call.
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
            out = text_of(reinterpret_cast<sockaddr*>(&local));
    }
    ::close(fd);
    return out;
}

}  // namespace corvessa::system::interfaces
