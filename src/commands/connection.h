// The connection commands: the core's live connections as the front end sees them, filters over
// them, running totals, and closing one, all, or those of a host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "core/records.h"
#include "utils/error.h"

namespace corvessa::commands::connection {

struct ConnectionInfo {
    std::string id;
    std::string host;
    std::string destination_ip;
    std::string destination_port;  // as the core sent it: a text
    std::string source_ip;
    std::string source_port;
    std::string network;
    std::string conn_type;
    std::string rule;
    std::string rule_payload;
    std::vector<std::string> chains;
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
    // Always 0: callers that show speeds take the change of the totals between two answers.
    std::uint64_t upload_speed = 0;
    std::uint64_t download_speed = 0;
    std::string start;
    std::optional<std::string> process_path;
    std::string dns_mode;
};
void to_json(Json& j, const ConnectionInfo& c);

struct ConnectionsSnapshot {
    std::vector<ConnectionInfo> connections;
    std::uint64_t upload_total = 0;
    std::uint64_t download_total = 0;
    std::optional<std::uint64_t> memory;
    std::uint64_t count = 0;
};
void to_json(Json& j, const ConnectionsSnapshot& s);

struct ConnectionStats {
    std::uint64_t active_count = 0;
    std::uint64_t upload_total = 0;
    std::uint64_t download_total = 0;
    std::optional<std::uint64_t> memory;
};
void to_json(Json& j, const ConnectionStats& s);

ConnectionInfo to_info(const corvessa::core::api::Connection& c);
// Lower-cases a UTF-8 text letter by letter (Unicode simple mapping); invalid bytes stay.
std::string unicode_lower(std::string_view text);

Result<ConnectionsSnapshot> get_connections();
Result<std::vector<ConnectionInfo>> get_connections_by_host(std::string_view host);
Result<std::vector<ConnectionInfo>> get_connections_by_proxy(std::string_view proxy);
Result<std::vector<ConnectionInfo>> get_connections_by_rule(std::string_view rule);
Result<ConnectionStats> get_connection_stats();
Status close_connection(std::string_view id);
Result<std::uint32_t> close_all_connections();
Result<std::uint32_t> close_connections_by_host(std::string_view host);

// get_connections, get_connections_by_host, get_connections_by_proxy, get_connections_by_rule,
// get_connection_stats, close_connection, close_all_connections, close_connections_by_host.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::connection
