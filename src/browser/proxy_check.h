// Whether something accepts TCP connections at the browser's proxy address, and the browser's
// user-facing error records. The check speaks no protocol and routes nothing through the proxy.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/time.h"

namespace corvessa::browser::session {

struct ProxyCheckResult {
    bool available = false;
    std::optional<std::uint64_t> latency_ms;
    std::optional<std::string> error;
};

nlohmann::ordered_json proxy_check_to_json(const ProxyCheckResult& result);

inline constexpr std::chrono::milliseconds kProxyCheckLimit{5000};

// Connects to host:port (a name is resolved as part of the attempt) within `limit`, then closes
// the connection at once. Never fails: every outcome is a result.
ProxyCheckResult check_proxy_availability(const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds limit = kProxyCheckLimit);

struct BrowserError {
    std::string code;
    std::string message;
    utils::time::SystemTime timestamp;
    bool recoverable = true;
    std::optional<std::string> suggested_action;
};

BrowserError browser_not_open();
BrowserError proxy_unavailable(const std::optional<std::string>& details);

// Keys "code", "message", "timestamp", "recoverable", "suggested_action".
nlohmann::ordered_json browser_error_to_json(const BrowserError& error);
// The same record as a command's rejection: "code", "message", "recoverable",
// "suggested_action", "timestamp".
nlohmann::ordered_json browser_error_rejection(const BrowserError& error);

}  // namespace corvessa::browser::session
