// Records of the core's controller answers: proxies with their delay history, rules, live
// connections, and the small answers of /version, /configs and /delay. They are only read;
// each reader refuses a listed key given twice, a missing required key and a value of the wrong
// JSON type, and skips keys it does not list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvessa::core::api {

struct DelayHistory {
    std::string time;  // as the core wrote it
    std::uint32_t delay = 0;
    bool operator==(const DelayHistory&) const = default;
};

struct ProxyInfo {
    std::string name;
    std::string type;
    std::optional<bool> udp;
    std::optional<bool> xudp;
    std::optional<bool> tfo;
    std::vector<DelayHistory> history;
    std::optional<std::vector<std::string>> all;
    std::optional<std::string> now;
    std::optional<bool> hidden;
    std::optional<std::string> icon;
    bool operator==(const ProxyInfo&) const = default;
};

struct Rule {
    std::string type;
    std::string payload;
    std::string proxy;
    std::optional<std::int32_t> size;
    bool operator==(const Rule&) const = default;
};

struct ConnectionMetadata {
    std::string network;
    std::string type;
    std::string source_ip;
    std::string destination_ip;
    std::string source_port;
    std::string destination_port;
    std::string host;
    std::string dns_mode;
    std::optional<std::string> process_path;
    std::optional<std::string> process;
    std::optional<std::string> special_proxy;
    bool operator==(const ConnectionMetadata&) const = default;
};

struct Connection {
    std::string id;
    ConnectionMetadata metadata;
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
    std::string start;
    std::vector<std::string> chains;
    std::string rule;
    std::string rule_payload;
    bool operator==(const Connection&) const = default;
};

struct VersionResponse {
    std::string version;
    std::optional<bool> premium;
    std::optional<bool> meta;
};

struct ConfigResponse {
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> socks_port;
    std::optional<std::uint16_t> redir_port;
    std::optional<std::uint16_t> tproxy_port;
    std::optional<std::uint16_t> mixed_port;
    std::optional<bool> allow_lan;
    std::optional<std::string> bind_address;
    std::optional<std::string> mode;
    std::optional<std::string> log_level;
    std::optional<bool> ipv6;
};

struct ConnectionsResponse {
    std::uint64_t download_total = 0;
    std::uint64_t upload_total = 0;
    std::optional<std::vector<Connection>> connections;  // absent: null or no key
    std::optional<std::uint64_t> memory;
};

using ProxyMap = std::unordered_map<std::string, ProxyInfo>;

// Each reader takes a whole answer text and yields the record, or the reader's message.
template <class T>
struct ReadResult {
    std::optional<T> value;
    std::string error;
    bool ok() const { return value.has_value(); }
};

ReadResult<VersionResponse> read_version_response(std::string_view text);
ReadResult<ConfigResponse> read_config_response(std::string_view text);
ReadResult<ProxyMap> read_proxies_response(std::string_view text);  // {"proxies": {...}}
ReadResult<ProxyInfo> read_proxy_info(std::string_view text);       // one record
ReadResult<std::uint32_t> read_delay_response(std::string_view text);
ReadResult<ConnectionsResponse> read_connections_response(std::string_view text);
ReadResult<std::vector<Rule>> read_rules_response(std::string_view text);  // {"rules": [...]}

// The front end's form of a rule: {"type","payload","proxy","size"} (size null when absent).
void to_json(nlohmann::ordered_json& j, const Rule& r);

}  // namespace corvessa::core::api
