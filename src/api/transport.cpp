/*
 * Sorts a failure of the HTTP client into time-out, connection trouble or anything else, logs it
 * and returns the matching application error.
 */
#include "api/transport.h"

#include "utils/logger.h"

namespace corvessa::api::transport {

AppError map_request_error(const utils::http::HttpError& error) {
    // Tested first, so an error that satisfies both tests counts as a time-out.
    if (error.is_timeout()) {
        CLOG_WARN("[API] Request timeout: {}", error.message);
        return AppError::timeout();
    }
    if (error.is_connect()) {
        CLOG_WARN("[API] Connection error: {}", error.message);
        return AppError::request_failed(utils::error::SourceError{"无法连接到服务器", {error.message}});
    }
    CLOG_WARN("[API] Request error: {}", error.message);
    return AppError::request_failed(error.to_source());
}

}  // namespace corvessa::api::transport
