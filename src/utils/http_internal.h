// Shared between the single-request client and the fetch engine: how one libcurl easy handle
// is set up from a client's settings and turned back into a Response or an HttpError.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "utils/http.h"

namespace corvessa::utils::http::internal {

// Owns everything libcurl keeps pointers to while the transfer runs.
class EasyTransfer {
public:
    EasyTransfer();
    ~EasyTransfer();
    EasyTransfer(const EasyTransfer&) = delete;
    EasyTransfer& operator=(const EasyTransfer&) = delete;

    // Applies the client's settings and the request. Returns an error for a request that cannot
    // be set up (an unusable URL, a refused option).
    std::optional<HttpError> setup(const Client& client, const Request& request,
                                   const std::atomic<bool>* cancel);

    CURL* handle() const { return easy_; }
    // The answer after a successful transfer (status, headers, body).
    Response take_response();
    HttpError error_from(CURLcode code) const;

private:
    static size_t on_body(char* data, size_t size, size_t n, void* self);
    static size_t on_header(char* data, size_t size, size_t n, void* self);
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    curl_slist* resolve_ = nullptr;
    std::string ca_path_;
    char errbuf_[CURL_ERROR_SIZE] = {};
    const std::atomic<bool>* cancel_ = nullptr;
    Response response_;
};

}  // namespace corvessa::utils::http::internal
