/*
 * Turns a resolver and a name into TXT records. resolve_txt picks the transport: the UDP road
 * drives a private c-ares channel until its callback has fired, while the HTTPS road uses c-ares
 * to build the query and sends it with the HTTP client. Both pass the raw answer to
 * txt_records_of_answer, so records are split the same way on either road. The resolvers come from
 * a "|"-joined text in which position decides label and transport, unless a mutex-guarded override
 * table is set.
 */
#include "api/gateway_dns.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <poll.h>

#include <mutex>

#include <fmt/format.h>

#include "constants.h"
#include "utils/http.h"
#include "utils/white_space.h"

namespace corvessa::api::gateway {

namespace {

// Position matters: parse_resolver_table gives entry i the label at index i, and the array's
// length limits how many entries are read. A further DoH label has to stand before the UDP ones,
// with kDohEntries raised to match.
constexpr const char* kLabels[] = {"DoH-DNSPod", "DoH-AliDNS", "DoH-Cloudflare", "DoH-Google",
                                   "UDP-AliDNS", "UDP-DNSPod", "UDP-Google"};
constexpr std::size_t kDohEntries = 4;

std::mutex g_table_mutex;
std::optional<std::vector<Resolver>> g_table_override;  // guarded by g_table_mutex

// Gives c-ares and HTTP failures the same error kind, so callers need not know which transport was
// used.
AppError lookup_error(std::string text) {
    return AppError::request_failed(utils::error::SourceError{std::move(text), {}});
}

// Both lookups call this before any other c-ares function. The library's global set-up is not
// thread-safe, so call_once covers lookups that start on several threads at once.
void ensure_ares() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// "ip:port" (port optional).
bool split_address(std::string_view text, std::string& address, std::uint16_t& port,
                   std::uint16_t default_port) {
    const auto colon = text.rfind(':');
    address = std::string(text.substr(0, colon));
    port = default_port;
    if (colon != std::string_view::npos) {
        const std::string p(text.substr(colon + 1));
        // The digit and length tests come first so that stoul cannot throw: the largest text let
        // through is "99999", which the range test below then refuses.
        if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos || p.size() > 5) return false;
        const unsigned long n = std::stoul(p);
        if (n == 0 || n > 65535) return false;
        port = static_cast<std::uint16_t>(n);
    }
    return !address.empty();
}

// An answer without TXT records is a success with an empty list, not an error; callers have to
// tell the two apart.
Result<std::vector<TxtRecord>> records_from(const unsigned char* buf, int len) {
    ares_txt_ext* txt = nullptr;
    const int rc = ares_parse_txt_reply_ext(buf, len, &txt);
    if (rc == ARES_ENODATA) return std::vector<TxtRecord>{};
    if (rc != ARES_SUCCESS) return lookup_error(ares_strerror(rc));
    std::vector<TxtRecord> out;
    for (ares_txt_ext* t = txt; t != nullptr; t = t->next) {
        // c-ares lists character-strings, not records; record_start is set on the first string of
        // each record. Strings a (start), b, c (start) become {a, b} and {c}. The empty() test
        // makes sure back() has a record to append to.
        if (t->record_start != 0 || out.empty()) out.emplace_back();
        out.back().emplace_back(reinterpret_cast<const char*>(t->txt), t->length);
    }
    ares_free_data(txt);
    return out;
}

// Lives on the stack of resolve_txt_via_udp and is filled by on_answer, so it must outlive the
// pending query.
struct UdpOutcome {
    bool done = false;
    int status = ARES_ETIMEOUT;
    std::string answer;
};

// The answer buffer belongs to c-ares and is valid just during this call, hence the copy. An error
// status leaves the answer empty.
void on_answer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    auto* o = static_cast<UdpOutcome*>(arg);
    o->done = true;
    o->status = status;
    if (status == ARES_SUCCESS && abuf != nullptr)
        o->answer.assign(reinterpret_cast<const char*>(abuf), alen);
}

}  // namespace

// The index advances for entries that fail to parse too, so the later ones keep their own label
// and transport. If the second of seven entries is broken, six resolvers come back and the third
// is still "DoH-Cloudflare". Text after the seventh entry is ignored.
std::vector<Resolver> parse_resolver_table(std::string_view text) {
    std::vector<Resolver> out;
    std::size_t index = 0;
    while (index < std::size(kLabels)) {
        const auto bar = text.find('|');
        const std::string_view entry = utils::white_space::trim(text.substr(0, bar));
        Resolver r;
        r.label = kLabels[index];
        bool ok = false;
        if (index < kDohEntries) {
            r.transport = Resolver::Transport::Doh;
            const auto at = entry.find('@');
            if (at != std::string_view::npos) {
                r.server_name = std::string(entry.substr(0, at));
                ok = !r.server_name.empty() && split_address(entry.substr(at + 1), r.address, r.port, 443);
            }
        } else {
            r.transport = Resolver::Transport::Udp;
            ok = split_address(entry, r.address, r.port, 53);
        }
        if (ok) out.push_back(std::move(r));
        ++index;
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    return out;
}

std::vector<Resolver> resolver_table() {
    {
        std::lock_guard lock(g_table_mutex);
        // Copied while the lock is held, so a later change of the override cannot touch the
        // caller's table.
        if (g_table_override) return *g_table_override;
    }
    return parse_resolver_table(constants::gateway_resolvers());
}

void set_resolver_table_for_testing(std::optional<std::vector<Resolver>> table) {
    std::lock_guard lock(g_table_mutex);
    g_table_override = std::move(table);
}

// The final dot marks the name as absolute, so no search suffix applies. "a.example" becomes
// "a.example."; an empty name becomes ".", the root.
std::string fully_qualified(std::string_view name) {
    std::string out(name);
    if (out.empty() || out.back() != '.') out += '.';
    return out;
}

Result<std::vector<TxtRecord>> txt_records_of_answer(std::string_view message) {
    return records_from(reinterpret_cast<const unsigned char*>(message.data()),
                        static_cast<int>(message.size()));
}

// Blocks the calling thread until the query is answered, fails or times out. The channel is made
// for this one lookup and destroyed on each path after its creation.
Result<std::vector<TxtRecord>> resolve_txt_via_udp(const Resolver& resolver, std::string_view name) {
    ensure_ares();
    ares_options opts{};
    // Read as milliseconds because ARES_OPT_TIMEOUTMS is in the mask below; c-ares ignores option
    // fields whose mask bit is not set.
    opts.timeout = static_cast<int>(kLookupTimeout.count());
    opts.tries = 1;
    // No search domains and no fall-back to the system's own servers: this one server only.
    opts.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
    ares_channel channel = nullptr;
    int rc = ares_init_options(&channel, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS);
    if (rc != ARES_SUCCESS) return lookup_error(ares_strerror(rc));
    const std::string server = fmt::format("{}:{}", resolver.address, resolver.port);
    // Replaces the servers that the channel took from the system's settings.
    rc = ares_set_servers_ports_csv(channel, server.c_str());
    if (rc != ARES_SUCCESS) {
        ares_destroy(channel);
        return lookup_error(ares_strerror(rc));
    }
    UdpOutcome outcome;
    const std::string qname = fully_qualified(name);
    // c-ares may call on_answer before this returns, for instance on a malformed name, so the loop
    // below tests done before it waits.
    ares_query(channel, qname.c_str(), ns_c_in, ns_t_txt, on_answer, &outcome);
    while (!outcome.done) {
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        // The sockets are asked for anew in each round, since c-ares can open or close them while
        // it processes events.
        const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            const bool r = ARES_GETSOCK_READABLE(bits, i) != 0;
            const bool w = ARES_GETSOCK_WRITABLE(bits, i) != 0;
            if (!r && !w) continue;
            fds[n].fd = socks[i];
            fds[n].events = static_cast<short>((r ? POLLIN : 0) | (w ? POLLOUT : 0));
            fds[n].revents = 0;
            ++n;
        }
        timeval tv{};
        timeval* left = ares_timeout(channel, nullptr, &tv);
        // Waits no longer than c-ares' next deadline: 4 s and 250000 µs give 4250 ms. With no
        // deadline pending, 100 ms keeps the loop turning.
        const int wait_ms = left == nullptr ? 100 : static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        ::poll(fds, n, wait_ms);
        bool any = false;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            any = true;
            // Errors and hang-ups count as readable so that c-ares reads the socket and learns of
            // the failure.
            const bool readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool writable = (fds[i].revents & POLLOUT) != 0;
            ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD,
                            writable ? fds[i].fd : ARES_SOCKET_BAD);
        }
        // This call lets c-ares notice an expired query and report it through on_answer; without
        // it a silent server would keep the loop running for ever.
        if (!any) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
    }
    // Destroying a channel calls back its unfinished queries, but here done is already set, so
    // outcome is not written again.
    ares_destroy(channel);
    if (outcome.status == ARES_ENODATA) return std::vector<TxtRecord>{};
    if (outcome.status != ARES_SUCCESS) return lookup_error(ares_strerror(outcome.status));
    return txt_records_of_answer(outcome.answer);
}

// Sends the same question as the UDP road, as a binary DNS message in a POST body. The response
// body is again a whole DNS message and goes through the same parser.
Result<std::vector<TxtRecord>> resolve_txt_via_doh(const Resolver& resolver, std::string_view name) {
    ensure_ares();
    unsigned char* query = nullptr;
    int query_len = 0;
    const std::string qname = fully_qualified(name);
    // Message id 0, as RFC 8484 asks, so that answers can be cached by HTTP caches.
    const int rc = ares_create_query(qname.c_str(), ns_c_in, ns_t_txt, 0, 1, &query, &query_len, 0);
    if (rc != ARES_SUCCESS) return lookup_error(ares_strerror(rc));
    // Copied by length, since the message contains zero bytes, and then the c-ares buffer is
    // released with c-ares' own function.
    std::string body(reinterpret_cast<const char*>(query), static_cast<std::size_t>(query_len));
    ares_free_string(query);

    utils::http::ClientConfig cfg;
    cfg.timeout = kLookupTimeout;
    cfg.user_agent = "Corvessa/1.0";
    // The server is reached at its fixed address; the URL keeps its name, so the certificate is
    // checked against that name.
    cfg.fixed_addresses.push_back({resolver.server_name, {resolver.address}});
    const utils::http::Client client(std::move(cfg));
    utils::http::Request req;
    req.method = utils::http::Method::Post;
    req.url = resolver.port == 443
                  ? fmt::format("https://{}/dns-query", resolver.server_name)
                  : fmt::format("https://{}:{}/dns-query", resolver.server_name, resolver.port);
    req.headers = {{"Content-Type", "application/dns-message"}, {"Accept", "application/dns-message"}};
    req.body = std::move(body);
    auto r = client.send(req);
    if (!r) return lookup_error(r.error().message);
    // An HTTP error page is not a DNS message, so the status is checked before the body is parsed.
    if (!r.value().success()) return lookup_error(utils::http::status_error_text(r.value(), req.url));
    return txt_records_of_answer(r.value().body);
}

Result<std::vector<TxtRecord>> resolve_txt(const Resolver& resolver, std::string_view name) {
    return resolver.transport == Resolver::Transport::Doh ? resolve_txt_via_doh(resolver, name)
                                                          : resolve_txt_via_udp(resolver, name);
}

}  // namespace corvessa::api::gateway
