/*
 * Answers DNS queries for TXT records out of a table in memory, over UDP on loopback and over HTTP
 * POST. Both ways end in answer(), which takes the raw query bytes and returns the raw reply, or
 * an empty string for a query it rejects. The UDP side runs on its own thread, started by
 * start_udp and ended by stop. Since that thread and the HTTP handler may call in while a test
 * changes the records, the table is touched only under mutex_.
 */
#include "dns_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace corvessa::testbed::panel {

namespace {

// The form used for both storing and looking up names, so "Example.COM." and "example.com" are the
// same key.
std::string canonical(std::string name) {
    while (!name.empty() && name.back() == '.') name.pop_back();
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Appends the low 16 bits with the high byte first, as DNS requires: 0xC00C becomes C0 0C.
void put16(std::string& out, unsigned v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

}  // namespace

// Destroying a std::thread that is still joinable ends the process, so the thread is joined first.
DnsResponder::~DnsResponder() {
    stop();
}

// Returns the bound port, or -1 on failure. Port 0 lets the system choose one, which getsockname
// then reads back. Call stop() before starting again, because assigning over a running thread
// terminates the program.
int DnsResponder::start_udp(int port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // Cleared before the thread starts; after an earlier stop() the loop would otherwise exit at
    // once.
    stop_ = false;
    thread_ = std::thread([this] {
        char buf[1500];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit lets an idle thread notice stop_ without needing a packet to wake
            // it.
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
            if (n <= 0) continue;
            // Counts each non-empty datagram, including those that answer() then rejects and that
            // get no reply.
            ++udp_queries_;
            const std::string reply = answer(std::string(buf, static_cast<std::size_t>(n)));
            if (!reply.empty())
                ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
        }
    });
    return ntohs(addr.sin_port);
}

// The order matters: the thread is joined before the socket is closed, so it can't poll a
// descriptor number that has been reused. With no thread and fd_ at -1 the call does nothing more.
void DnsResponder::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Replaces whatever the name had. The outer list holds one entry per TXT record, the inner one
// that record's strings.
void DnsResponder::set_records(const std::string& name, std::vector<std::vector<std::string>> records) {
    std::lock_guard lock(mutex_);
    records_[canonical(name)] = std::move(records);
}

void DnsResponder::clear_records() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

std::string DnsResponder::answer(const std::string& q) {
    // Rejects anything shorter than the 12-byte header, and messages with the response bit set.
    if (q.size() < 12 || (static_cast<unsigned char>(q[2]) & 0x80) != 0) return {};
    // The question: labels up to the root, then type and class.
    std::size_t pos = 12;
    std::string name;
    while (pos < q.size()) {
        const auto len = static_cast<unsigned char>(q[pos]);
        // A length above 63 is not a plain label, and one running past the end is cut off. Both
        // stop the loop on a non-zero byte, which the check after it rejects.
        if (len == 0 || len > 63 || pos + 1 + len > q.size()) break;
        if (!name.empty()) name += '.';
        name.append(q, pos + 1, len);
        pos += 1 + len;
    }
    if (pos >= q.size() || q[pos] != 0 || pos + 5 > q.size()) return {};
    // Covers the root byte, two bytes of type and two of class. For "foo.com" pos goes 12, 16, 20,
    // so the question ends at 25.
    const std::size_t question_end = pos + 5;
    const unsigned qtype =
        (static_cast<unsigned char>(q[pos + 1]) << 8) | static_cast<unsigned char>(q[pos + 2]);

    std::vector<std::vector<std::string>> records;
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        if (auto it = records_.find(canonical(name)); it != records_.end()) {
            known = true;
            // Type 16 is TXT. A known name asked for another type gets a success reply with no
            // answers, not NXDOMAIN.
            if (qtype == 16) records = it->second;
        }
    }
    std::string out = q.substr(0, 2);  // id
    const bool rd = (static_cast<unsigned char>(q[2]) & 0x01) != 0;
    out += static_cast<char>(0x84 | (rd ? 0x01 : 0x00));  // QR, AA, RD copied
    out += static_cast<char>(known ? 0x00 : 0x03);        // NXDOMAIN for unknown names
    put16(out, 1);
    put16(out, static_cast<unsigned>(records.size()));
    put16(out, 0);
    put16(out, 0);
    // Only the question is echoed; further sections of the query are left out, matching the zero
    // counts above.
    out.append(q, 12, question_end - 12);
    for (const auto& record : records) {
        std::string rdata;
        for (const auto& chunk : record) {
            // The length takes one byte, so a chunk may hold at most 255 bytes. "abc" is written
            // as 03 followed by its three letters.
            rdata += static_cast<char>(chunk.size());
            rdata += chunk;
        }
        // The top two bits mark a pointer and the rest is the offset 12, where the question
        // starts.
        put16(out, 0xC00C);  // the question's name
        put16(out, 16);
        put16(out, 1);
        // The two halves of the 32-bit TTL, which is 60 seconds.
        put16(out, 0);
        put16(out, 60);
        put16(out, static_cast<unsigned>(rdata.size()));
        out += rdata;
    }
    return out;
}

// The handler keeps a reference to dns, which must outlive it. It does not need start_udp to have
// run.
void install_doh_area(Standin& s, DnsResponder& dns) {
    s.add_area("/dns-query", [&dns](const std::string&, const httplib::Request& req) -> std::optional<Rule> {
        if (req.path != "/dns-query") return std::nullopt;
        // Counted before the checks, so requests answered with 415 or 400 are included.
        dns.count_doh();
        if (req.method != "POST" || req.get_header_value("Content-Type") != "application/dns-message")
            return Rule{415, "", "text/plain"};
        const std::string reply = dns.answer(req.body);
        if (reply.empty()) return Rule{400, "", "text/plain"};
        return Rule{200, reply, "application/dns-message"};
    });
}

// Expects {"name": [["chunk", "chunk"], ["chunk"]]}. Names not mentioned keep their records. A
// chunk that is not a string throws, and names handled before it stay set.
void set_dns_records(DnsResponder& dns, const Json& records) {
    for (auto it = records.begin(); it != records.end(); ++it) {
        std::vector<std::vector<std::string>> list;
        for (const auto& record : it.value()) {
            std::vector<std::string> chunks;
            for (const auto& chunk : record) chunks.push_back(chunk.get<std::string>());
            list.push_back(std::move(chunks));
        }
        dns.set_records(it.key(), std::move(list));
    }
}

}  // namespace corvessa::testbed::panel
