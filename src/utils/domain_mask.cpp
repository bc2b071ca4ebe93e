/*
 * Keeps one process-wide mask record behind a shared mutex and answers lookups of its target host
 * with the addresses of ip_domain. The setter validates a record and swaps it in whole.
 * DomainMaskResolver::resolve serves the cached addresses under the shared lock and refreshes them
 * under the exclusive one. build_http_client copies the record, resolves ip_domain up front for
 * the client's fixed addresses, and installs a hook that consults the live record through the
 * resolver on later lookups.
 */
#include "utils/domain_mask.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "utils/expiring_cache.h"
#include "utils/logger.h"
#include "utils/white_space.h"

namespace corvessa::utils::domain_mask {

namespace {

using Clock = std::chrono::steady_clock;

std::string trim_ws(std::string_view s) {
    return std::string(white_space::trim(s));
}

// An empty list is never fresh, whatever its time stamp, so a newly set record has to be resolved
// before the cache can answer.
bool fresh(const DomainMaskRuntime& m) {
    return !m.cached_addrs.empty() &&
           expiring::fresh(m.cached_at, Clock::now(), kAddressCacheLifetime, expiring::Edge::Closed);
}

std::string addr_list(const std::vector<std::string>& addrs) {
    std::string out = "[";
    for (std::size_t i = 0; i < addrs.size(); ++i) {
        const std::string& a = addrs[i];
        out += i ? ", " : "";
        // For the log line only: a colon marks an IPv6 text, which gets brackets to keep the port
        // after it readable.
        out += a.find(':') != std::string::npos ? fmt::format("[{}]:0", a) : fmt::format("{}:0", a);
    }
    return out + "]";
}

// The part of a name before its first ":", normalised.
std::string lookup_key(std::string_view name) {
    // Brings a name with a port into the form used for comparing hosts: "Panel.:443" becomes
    // "panel".
    const auto colon = name.find(':');
    return normalize_host(colon == std::string_view::npos ? name : name.substr(0, colon));
}

}  // namespace

DomainMaskSlot& DOMAIN_MASK_RUNTIME() {
    // Built on first use, with initialisation that the language makes thread-safe; the setter, the
    // resolver and the client hook all share this slot.
    static DomainMaskSlot slot;
    return slot;
}

Status set_domain_mask_config_with_target(CustDomain cust_domain, std::string target_domain,
                                          std::optional<std::string> host_override) {
    // Handled before the checks below, so a record that is switched off may have empty fields.
    if (!cust_domain.status) {
        CLOG_INFO("[DomainMask] Disabling domain masking");
        std::unique_lock lock(DOMAIN_MASK_RUNTIME().mutex);
        DOMAIN_MASK_RUNTIME().mask.reset();
        return {};
    }
    // Validation finishes before the lock is taken or the slot touched, which is what leaves an
    // earlier mask in force on failure. A name of white space alone counts as empty.
    if (trim_ws(cust_domain.domain).empty() || trim_ws(cust_domain.ip_domain).empty())
        return AppError::config_error("Invalid cust_domain: empty domain/ip_domain");
    const auto target = http::parse_url(target_domain);
    if (!target || (target->scheme != "http" && target->scheme != "https"))
        return AppError::config_error("Invalid target_domain: must be http/https");
    if (host_override) {
        std::string t = trim_ws(*host_override);
        // A blank override becomes no override, so build_http_client does not switch to HTTP/1 for
        // it.
        host_override = t.empty() ? std::nullopt : std::optional<std::string>(std::move(t));
    }
    CLOG_INFO(
        "[DomainMask] Enabling domain masking: target_domain={}, ip_domain={}, not_safe={}, host_override={}",
        target_domain, cust_domain.ip_domain, cust_domain.open_not_safe, host_override.value_or("-"));
    // Built before locking, so the lock covers only the move. Replacing the whole record also
    // drops the addresses cached for the previous ip_domain; the new list is empty and the first
    // lookup of the target has to fill it.
    DomainMaskRuntime runtime{std::move(cust_domain),
                              std::move(target_domain),
                              std::move(host_override),
                              {},
                              Clock::now() - kAddressCacheLifetime};
    std::unique_lock lock(DOMAIN_MASK_RUNTIME().mutex);
    DOMAIN_MASK_RUNTIME().mask = std::move(runtime);
    return {};
}

void clear_domain_mask_config() {
    CLOG_INFO("[DomainMask] Clearing domain masking config");
    std::unique_lock lock(DOMAIN_MASK_RUNTIME().mutex);
    DOMAIN_MASK_RUNTIME().mask.reset();
}

std::string normalize_host(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::string out(host);
    // Compared by range, so the locale has no say and bytes outside A to Z, UTF-8 included, stay
    // as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Result<std::vector<std::string>> resolve_default(std::string_view name) {
    std::string host(name);
    // getaddrinfo expects an IPv6 literal without its URL brackets: "[::1]" becomes "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    // A failed call leaves no list to free, so this return comes before freeaddrinfo.
    if (rc != 0) {
        return AppError::request_failed(utils::error::SourceError{
            fmt::format("failed to lookup address information: {}", ::gai_strerror(rc)), {}});
    }
    std::vector<std::string> out;
    for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {};
        if (p->ai_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, buf, sizeof buf);
        else if (p->ai_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, buf, sizeof buf);
        else
            continue;
        // Repeats are dropped and the first occurrence keeps its place, preserving the resolver's
        // order of preference.
        if (std::find(out.begin(), out.end(), buf) == out.end()) out.emplace_back(buf);
    }
    ::freeaddrinfo(res);
    return out;
}

// Looks twice: first under the shared lock, so that readers of a fresh cache do not block each
// other, then again under the exclusive lock before refreshing. Names other than the target go to
// the system resolver.
Result<std::vector<std::string>> DomainMaskResolver::resolve(std::string_view name) const {
    DomainMaskSlot& slot = DOMAIN_MASK_RUNTIME();
    const std::string key = lookup_key(name);
    {
        std::shared_lock lock(slot.mutex);
        if (!slot.mask || !slot.mask->cust_domain.status ||
            normalize_host(http::host_of(slot.mask->target_domain)) != key) {
            // Released before the system lookup, which can take long and would otherwise hold up
            // anyone setting or clearing the mask.
            lock.unlock();
            return resolve_default(name);
        }
        if (fresh(*slot.mask)) {
            CLOG_DEBUG("[DomainMask] Using cached IPs for {}: {} addrs", key, slot.mask->cached_addrs.size());
            return slot.mask->cached_addrs;
        }
    }
    // Stale: refresh under the write lock, held across the lookup so that concurrent lookups of
    // the target wait for this one and then find the fresh list.
    std::unique_lock lock(slot.mutex);
    // No lock was held between the shared and the exclusive one, so the mask may have been
    // cleared, or another thread may have refreshed it, in the meantime. Both are checked again.
    if (!slot.mask || !slot.mask->cust_domain.status) {
        lock.unlock();
        return resolve_default(name);
    }
    if (fresh(*slot.mask)) return slot.mask->cached_addrs;
    const std::string ip_host = http::host_of(slot.mask->cust_domain.ip_domain);
    CLOG_DEBUG("[DomainMask] Resolving ip_domain: {}", ip_host);
    auto addrs = resolve_default(ip_host);
    // A failure leaves the cache as it was, so the next lookup of the target tries ip_domain
    // again. This call is answered with the system's addresses for the requested name, looked up
    // after the lock is released.
    if (!addrs) {
        CLOG_WARN("[DomainMask] Failed to resolve ip_domain {}: {}, fallback to system DNS", ip_host,
                  addrs.error().source() ? addrs.error().source()->text : addrs.error().display());
        lock.unlock();
        return resolve_default(name);
    }
    if (addrs->empty()) {
        CLOG_WARN("[DomainMask] ip_domain resolved to 0 addrs, fallback to system DNS");
        lock.unlock();
        return resolve_default(name);
    }
    CLOG_INFO("[DomainMask] Resolved ip_domain {} to {} addrs", ip_host, addrs->size());
    slot.mask->cached_addrs = addrs.value();
    // Taken after the lookup, so a slow answer does not use up part of its own 300 seconds.
    slot.mask->cached_at = Clock::now();
    return std::move(addrs).value();
}

Result<http::Client> build_http_client(std::chrono::milliseconds timeout, std::string_view user_agent) {
    http::ClientConfig cfg;
    cfg.timeout = timeout;
    cfg.user_agent = std::string(user_agent);

    std::optional<DomainMaskRuntime> mask;
    {
        // Copies the record so that no lock is held during the DNS lookup below. The fixed
        // addresses and host override come from this copy, while the hook reads the live slot.
        std::shared_lock lock(DOMAIN_MASK_RUNTIME().mutex);
        mask = DOMAIN_MASK_RUNTIME().mask;
    }
    if (!mask || !mask->cust_domain.status) return http::Client(std::move(cfg));

    // Masked: straight to the resolved addresses, never through a proxy.
    cfg.proxy.reset();
    const std::string target_host = http::host_of(mask->target_domain);
    const std::string ip_host = http::host_of(mask->cust_domain.ip_domain);
    // Asks the system directly instead of the shared cache. Unlike resolve, which falls back to
    // the unmasked name, a failure here fails the whole build.
    auto addrs = resolve_default(ip_host);
    if (!addrs) return std::move(addrs).error();
    if (addrs->empty())
        return AppError::request_failed(utils::error::SourceError{"ip_domain resolved to empty addrs", {}});
    CLOG_INFO("[DomainMask] resolve_to_addrs: target_host={}, ip_domain={}, addrs={}", target_host,
              mask->cust_domain.ip_domain, addr_list(addrs.value()));
    cfg.fixed_addresses.push_back({target_host, addrs.value()});
    auto resolver = std::make_shared<DomainMaskResolver>();
    // The captured shared_ptr keeps the resolver alive for as long as a copy of the hook exists.
    cfg.resolve_hook = [resolver](const std::string& host) -> std::optional<std::vector<std::string>> {
        // Only the masked target needs the hook's answer; every other name is left to the
        // system resolver, which is what the hook would ask anyway.
        {
            // The inner block must end before resolver->resolve below: that call locks the same
            // mutex, possibly exclusively, and would deadlock against a shared lock held by this
            // thread.
            std::shared_lock lock(DOMAIN_MASK_RUNTIME().mutex);
            const auto& m = DOMAIN_MASK_RUNTIME().mask;
            if (!m || !m->cust_domain.status ||
                normalize_host(http::host_of(m->target_domain)) != lookup_key(host))
                return std::nullopt;
        }
        auto r = resolver->resolve(host);
        // An error or an empty list gives the same answer as an unmasked name.
        if (!r || r->empty()) return std::nullopt;
        return std::move(r).value();
    };
    if (mask->host_override) {
        CLOG_DEBUG("[DomainMask] Host override enabled, force http1_only");
        // The override replaces a Host header, which is how HTTP/1 names the host; HTTP/2 uses the
        // :authority pseudo-header for that.
        cfg.http1_only = true;
        cfg.host_override = mask->host_override;  // the client drops a value that is no valid header
    }
    // Certificate and host-name checks stay on whatever `open_not_safe` says.
    return http::Client(std::move(cfg));
}

}  // namespace corvessa::utils::domain_mask
