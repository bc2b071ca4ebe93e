// How a panel request travels: directly (the API base, trailing "/" removed, and the HTTP client
// built for the panel client) or, on the platform gateway road, enciphered through a gateway.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utils/error.h"
#include "utils/http.h"

namespace corvessa::api::gateway {
class GatewayClient;
}

namespace corvessa::api::transport {

using HeaderMap = std::vector<std::pair<std::string, std::string>>;

enum class PanelMethod : std::uint8_t { Get, Post };

struct PanelRequest {
    PanelMethod method = PanelMethod::Get;
    std::string path;  // the result of V2BoardClient::build_path
    HeaderMap headers;
    std::optional<std::string> body;
};

struct PanelReply {
    std::uint16_t status = 0;
    std::string reason;  // reason phrase of the status line ("OK"), may be empty
    HeaderMap headers;
    std::string body;
};

class DirectTransport {
public:
    // `base_url` is stored with every trailing "/" removed.
    DirectTransport(std::string base_url, utils::http::Client client);

    const std::string& base_url() const { return base_url_; }
    const utils::http::Client& client() const { return client_; }

    // base + "/" + path without leading "/"; a failure of sending or of reading the body goes
    // through map_request_error (4006 / 4003).
    Result<PanelReply> send(const PanelRequest& request) const;

private:
    std::string base_url_;
    utils::http::Client client_;
};

// Hands the request to the gateway client: the panel path and body travel enciphered, the
// reply is the panel's JSON with the status the gateway answered.
class GatewayTransport {
public:
    explicit GatewayTransport(std::shared_ptr<const gateway::GatewayClient> client)
        : client_(std::move(client)) {}
    Result<PanelReply> send(const PanelRequest& request) const;

private:
    std::shared_ptr<const gateway::GatewayClient> client_;
};

// The transport of a panel client.
class Transport {
public:
    explicit Transport(DirectTransport direct) : inner_(std::move(direct)) {}
    explicit Transport(GatewayTransport gateway) : inner_(std::move(gateway)) {}
    Result<PanelReply> send(const PanelRequest& request) const {
        return std::visit([&](const auto& t) { return t.send(request); }, inner_);
    }
    bool is_gateway() const { return std::holds_alternative<GatewayTransport>(inner_); }

private:
    std::variant<DirectTransport, GatewayTransport> inner_;
};

}  // namespace corvessa::api::transport
