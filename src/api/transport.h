// Turning a failed panel request into the application error.
#pragma once

#include "utils/error.h"
#include "utils/http.h"

namespace corvessa::api::transport {

// Time-out: 4006. Failure to resolve, connect or complete the TLS handshake: 4003 carrying
// "无法连接到服务器". Anything else: 4003 carrying the client's error. Logs one warning.
AppError map_request_error(const utils::http::HttpError& error);

}  // namespace corvessa::api::transport
