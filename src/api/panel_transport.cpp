/*
 * Carries a panel request over one of two roads and brings the answer into the same PanelReply
 * shape. The direct road joins base address and path, sends with the HTTP client and turns a
 * failure into an application error through map_request_error. The gateway road hands method,
 * path, body and headers to the gateway client and passes its error on unchanged.
 */
#include "api/panel_transport.h"

#include "api/gateway.h"
#include "api/transport.h"

namespace corvessa::api::transport {

namespace {
std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}
}  // namespace

DirectTransport::DirectTransport(std::string base_url, utils::http::Client client)
    : base_url_(without_trailing_slashes(std::move(base_url))), client_(std::move(client)) {}

Result<PanelReply> DirectTransport::send(const PanelRequest& request) const {
    std::string_view path = request.path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);

    utils::http::Request req;
    req.method = request.method == PanelMethod::Post ? utils::http::Method::Post : utils::http::Method::Get;
    // Both sides were stripped of slashes at the joint, so exactly one separates them.
    req.url = base_url_ + "/" + std::string(path);
    req.headers = request.headers;
    req.body = request.body;

    auto r = client_.send(req);
    if (!r) return map_request_error(r.error());
    PanelReply reply;
    reply.status = static_cast<std::uint16_t>(r.value().status);
    reply.reason = std::move(r.value().reason);
    reply.headers = std::move(r.value().headers);
    reply.body = std::move(r.value().body);
    return reply;
}

Result<PanelReply> GatewayTransport::send(const PanelRequest& request) const {
    auto r = client_->push(request.method == PanelMethod::Post ? "POST" : "GET", request.path, request.body,
                           request.headers);
    if (!r) return std::move(r).error();
    PanelReply reply;
    reply.status = static_cast<std::uint16_t>(r.value().status);
    reply.reason = std::move(r.value().reason);
    // The gateway answers with a parsed value, so it is written back to text for the caller to
    // parse; reply.headers stays empty on this road.
    reply.body = r.value().value.dump();
    return reply;
}

}  // namespace corvessa::api::transport
