// How a panel request travels. The direct transport is the only one this build constructs:
// the API base (trailing "/" removed) and the HTTP client built for the panel client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"
#include "utils/http.h"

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

// The transport of a panel client. The platform gateway road is compiled out of this build
// (its build switch is off), so the direct transport is the only variant.
class Transport {
public:
    explicit Transport(DirectTransport direct) : direct_(std::move(direct)) {}
    Result<PanelReply> send(const PanelRequest& request) const { return direct_.send(request); }
    const DirectTransport& direct() const { return direct_; }

private:
    DirectTransport direct_;
};

}  // namespace corvessa::api::transport
