/*
 * Lists, filters, counts and closes the core's live connections. Each call asks the controller
 * afresh through CORE_MANAGER, and no connection list is kept between calls. to_info flattens the
 * core's records, the three filters run a predicate over a new snapshot, and closing by host takes
 * the host filter's matches and closes them by id. A failed listing is wrapped once, where the
 * request is made, and passed up unchanged from there.
 */
#include "commands/connection.h"

#include <exception>
#include <locale>
#include <utility>

#include "core/api.h"
#include "core/manager.h"
#include "utils/logger.h"

namespace corvessa::commands::connection {

using corvessa::core::api::Connection;
using corvessa::core::api::ConnectionsResponse;
using corvessa::core::manager::CORE_MANAGER;

namespace {

// A failure passed on to the front end: a new 3003 carrying the display text of the one below.
AppError wrapped(const AppError& e) {
    return AppError::internal(e.display());
}

Json optional_json(const auto& v) {
    return v ? Json(*v) : Json(nullptr);
}

// The core's list may be absent altogether; that counts as 0, the same as an empty list.
std::uint64_t record_count(const ConnectionsResponse& r) {
    return r.connections ? r.connections->size() : 0;
}

// The case table of a UTF-8 locale when the system has one; ASCII letters only otherwise.
const std::ctype<wchar_t>* unicode_ctype() {
    // Built once, on the first call. The locale has to live as long as the program, because the
    // returned pointer refers to a facet the locale owns; a local one would leave it dangling.
    static const std::optional<std::locale> loc = []() -> std::optional<std::locale> {
        // std::locale throws for a name the system lacks, so a failed name moves on to the next
        // and the first that loads is used.
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            try {
                return std::locale(name);
            } catch (const std::exception&) {
            }
        }
        return std::nullopt;
    }();
    return loc ? &std::use_facet<std::ctype<wchar_t>>(*loc) : nullptr;
}

// The ranges pick one to four bytes: a lead byte with the top bits, then six bits in each
// following byte. U+00E9 falls in the second range: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The error from get_connections is already wrapped, so it goes up as it is. The snapshot belongs
// to this call alone, which is why matches can be moved out rather than copied; keep must run
// before the move.
Result<std::vector<ConnectionInfo>> filtered(const auto& keep) {
    auto snapshot = get_connections();
    if (!snapshot.ok()) return std::move(snapshot).error();
    std::vector<ConnectionInfo> out;
    for (auto& c : snapshot.value().connections)
        if (keep(c)) out.push_back(std::move(c));
    return out;
}

// An empty part is found in any text, so an empty host or rule matches every connection, and an
// empty proxy matches each one with at least one hop.
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    const std::ctype<wchar_t>* ct = unicode_ctype();
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0x89 fits no pattern and gets 0, which makes it invalid. The
        // bounds test on the next line must come before the loop reads text[i + k].
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        bool valid = len != 0 && i + len <= text.size();
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // Each continuation byte adds six bits: C3 89 gives (3 << 6) | 9 = 0xC9, which a Unicode
        // case table lowers to U+00E9. The first bad byte ends the loop.
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            valid = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid) {
            out.push_back(text[i]);  // not UTF-8: kept as it is
            ++i;
            continue;
        }
        if (len == 1) {
            out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp));
        } else {
            // Without a table the letter is written back unchanged, so host matching outside ASCII
            // is then case-sensitive.
            const char32_t lower = ct ? static_cast<char32_t>(ct->tolower(static_cast<wchar_t>(cp))) : cp;
            append_utf8(out, lower);
        }
        i += len;
    }
    return out;
}

void to_json(Json& j, const ConnectionInfo& c) {
    j = Json::object();
    j["id"] = c.id;
    j["host"] = c.host;
    j["destinationIp"] = c.destination_ip;
    j["destinationPort"] = c.destination_port;
    j["sourceIp"] = c.source_ip;
    j["sourcePort"] = c.source_port;
    j["network"] = c.network;
    j["connType"] = c.conn_type;
    j["rule"] = c.rule;
    j["rulePayload"] = c.rule_payload;
    j["chains"] = c.chains;
    j["upload"] = c.upload;
    j["download"] = c.download;
    j["uploadSpeed"] = c.upload_speed;
    j["downloadSpeed"] = c.download_speed;
    j["start"] = c.start;
    j["processPath"] = optional_json(c.process_path);
    j["dnsMode"] = c.dns_mode;
}

void to_json(Json& j, const ConnectionsSnapshot& s) {
    j = Json::object();
    j["connections"] = s.connections;
    j["uploadTotal"] = s.upload_total;
    j["downloadTotal"] = s.download_total;
    j["memory"] = optional_json(s.memory);
    j["count"] = s.count;
}

void to_json(Json& j, const ConnectionStats& s) {
    j = Json::object();
    j["activeCount"] = s.active_count;
    j["uploadTotal"] = s.upload_total;
    j["downloadTotal"] = s.download_total;
    j["memory"] = optional_json(s.memory);
}

ConnectionInfo to_info(const Connection& c) {
    ConnectionInfo i;
    i.id = c.id;
    i.host = c.metadata.host;
    i.destination_ip = c.metadata.destination_ip;
    i.destination_port = c.metadata.destination_port;
    i.source_ip = c.metadata.source_ip;
    i.source_port = c.metadata.source_port;
    i.network = c.metadata.network;
    i.conn_type = c.metadata.type;
    i.rule = c.rule;
    i.rule_payload = c.rule_payload;
    i.chains = c.chains;
    i.upload = c.upload;
    i.download = c.download;
    i.start = c.start;
    i.process_path = c.metadata.process_path;
    i.dns_mode = c.metadata.dns_mode;
    return i;
}

Result<ConnectionsSnapshot> get_connections() {
    auto resp = CORE_MANAGER().api().get_connections();
    if (!resp.ok()) return wrapped(resp.error());
    ConnectionsSnapshot s;
    // An absent list leaves the snapshot's list empty and count at 0; the totals and memory are
    // still copied.
    if (resp->connections) {
        s.connections.reserve(resp->connections->size());
        for (const auto& c : *resp->connections) s.connections.push_back(to_info(c));
    }
    s.upload_total = resp->upload_total;
    s.download_total = resp->download_total;
    s.memory = resp->memory;
    s.count = s.connections.size();
    return s;
}

Result<std::vector<ConnectionInfo>> get_connections_by_host(std::string_view host) {
    // Lowered once here, while each host is lowered inside the filter, so "Example" finds
    // "api.example.com". The proxy and rule filters compare letters as they stand.
    const std::string wanted = unicode_lower(host);
    return filtered([&](const ConnectionInfo& c) { return contains(unicode_lower(c.host), wanted); });
}

Result<std::vector<ConnectionInfo>> get_connections_by_proxy(std::string_view proxy) {
    return filtered([&](const ConnectionInfo& c) {
        for (const auto& hop : c.chains)
            if (contains(hop, proxy)) return true;
        return false;
    });
}

Result<std::vector<ConnectionInfo>> get_connections_by_rule(std::string_view rule) {
    return filtered(
        [&](const ConnectionInfo& c) { return contains(c.rule, rule) || contains(c.rule_payload, rule); });
}

Result<ConnectionStats> get_connection_stats() {
    auto resp = CORE_MANAGER().api().get_connections();
    if (!resp.ok()) return wrapped(resp.error());
    // The values are matched by position and must follow the field order of ConnectionStats; the
    // first three are all 64-bit counts, so a swap would still compile.
    return ConnectionStats{record_count(resp.value()), resp->upload_total, resp->download_total,
                           resp->memory};
}

Status close_connection(std::string_view id) {
    CLOG_INFO("Closing connection: {}", id);
    auto st = CORE_MANAGER().api().close_connection(id);
    if (!st.ok()) return wrapped(st.error());
    CLOG_INFO("Connection closed: {}", id);
    return {};
}

Result<std::uint32_t> close_all_connections() {
    CLOG_INFO("Closing all connections...");
    // The list is asked for before the close, since the count comes from it. Connections opened
    // between the two requests are not counted.
    const auto api = CORE_MANAGER().api();
    auto listed = api.get_connections();
    if (!listed.ok()) return wrapped(listed.error());
    // The number listed before closing; the core reports none of its own.
    const auto count = static_cast<std::uint32_t>(record_count(listed.value()));
    if (auto st = api.close_all_connections(); !st.ok()) return wrapped(st.error());
    CLOG_INFO("All connections closed: {} connections", count);
    return count;
}

Result<std::uint32_t> close_connections_by_host(std::string_view host) {
    CLOG_INFO("Closing connections for host: {}", host);
    // Works on the list as it stood at this moment: a connection opened to the host afterwards is
    // neither closed nor counted.
    auto matches = get_connections_by_host(host);
    if (!matches.ok()) return std::move(matches).error();
    const auto count = static_cast<std::uint32_t>(matches->size());
    const auto api = CORE_MANAGER().api();
    // One after another; a refused close neither stops the rest nor changes the count.
    for (const auto& c : matches.value()) (void)api.close_connection(c.id);
    CLOG_INFO("Closed {} connections for host: {}", count, host);
    return count;
}

std::vector<CommandRow> rows() {
    return {
        {"get_connections", Mode::Task, [](Call&) { return respond(get_connections()); }},
        {"get_connections_by_host", Mode::Task,
         [](Call& c) {
             // The function takes a string_view, so the text is kept in a named local that
             // outlives the call.
             auto host = c.args.text("host");
             return respond(get_connections_by_host(host));
         }},
        {"get_connections_by_proxy", Mode::Task,
         [](Call& c) {
             auto proxy = c.args.text("proxy");
             return respond(get_connections_by_proxy(proxy));
         }},
        {"get_connections_by_rule", Mode::Task,
         [](Call& c) {
             auto rule = c.args.text("rule");
             return respond(get_connections_by_rule(rule));
         }},
        {"get_connection_stats", Mode::Task, [](Call&) { return respond(get_connection_stats()); }},
        {"close_connection", Mode::Task,
         [](Call& c) {
             auto id = c.args.text("id");
             return respond(close_connection(id));
         }},
        {"close_all_connections", Mode::Task, [](Call&) { return respond(close_all_connections()); }},
        {"close_connections_by_host", Mode::Task,
         [](Call& c) {
             auto host = c.args.text("host");
             return respond(close_connections_by_host(host));
         }},
    };
}

}  // namespace corvessa::commands::connection
