// The panel's guest configuration: the single fetch used by the address selection and the
// start-up command.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/oss.h"
#include "constants.h"
#include "utils/logger.h"

namespace corvessa::api::oss {

namespace {

// Absent and present headers stay distinct in the log: None for no header, Some("") for one that
// is there but empty.
std::string content_type_text(const utils::http::Response& r) {
    auto ct = r.header("Content-Type");
    return ct ? fmt::format("Some(\"{}\")", *ct) : "None";
}

// The first 200 characters (code points) of a body.
std::string body_prefix(std::string_view body) {
    std::size_t i = 0;
    for (int n = 0; n < 200 && i < body.size(); ++n) {
        // Steps by the length the lead byte announces, so the cut falls between characters and 200
        // Chinese characters may take 600 bytes.
        const auto c = static_cast<unsigned char>(body[i]);
        i += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    }
    // When the last character is incomplete, i has run past the end, hence the min.
    return std::string(body.substr(0, std::min(i, body.size())));
}

std::string status_text(const utils::http::Response& r) {
    return r.reason.empty() ? fmt::format("{}", r.status) : fmt::format("{} {}", r.status, r.reason);
}

}  // namespace

std::string OssClient::guest_config_url(std::string_view base, std::string_view api_path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return fmt::format("{}/{}{}", base, api_path, constants::guest_config_path());
}

Result<models::config::V2bConfig> OssClient::fetch_v2b_config(const utils::http::Client& client,
                                                              std::string_view base,
                                                              std::string_view api_path) {
    const std::string url = guest_config_url(base, api_path);
    CLOG_DEBUG("Fetching V2bConfig from: {}", sanitize_url(url));
    auto resp = client.get(url, std::chrono::duration_cast<utils::http::Millis>(kPanelTimeout));
    if (!resp) return AppError::request_failed(resp.error().to_source());
    const utils::http::Response& r = resp.value();
    // The status is judged before any parsing, so an HTML error page is reported as an HTTP error
    // with its status and not as broken JSON.
    if (!r.success()) {
        CLOG_WARN("[V2bConfig] HTTP error: {}, content-type={}, body_prefix={}", status_text(r),
                  content_type_text(r), body_prefix(r.body));
        return AppError::request_failed(
            utils::error::SourceError{fmt::format("HTTP error: {}", status_text(r)), {}});
    }
    auto doc = models::config::parse_strict_json(r.body);
    if (!doc) {
        CLOG_WARN("[V2bConfig] JSON parse failed: {}, content-type={}, body_prefix={}", doc.error().text(),
                  content_type_text(r), body_prefix(r.body));
        return AppError::request_failed(utils::error::SourceError{doc.error().text(), {}});
    }
    const models::config::Json& body = doc->value;
    // Both shapes are accepted: the settings wrapped as {"data": {...}} or standing at the root. A
    // "data" key wins whatever its type, so {"data": null} is read as null and not as the root.
    const bool has_data = body.is_object() && body.contains("data");
    // Both branches are const lvalues of the same type, so this refers into doc without a copy;
    // doc must stay alive while data is used.
    const models::config::Json& data = has_data ? body["data"] : body;
    // The last argument tells the reader where data sits inside the document: "/data" when
    // wrapped, empty for the root.
    auto cfg = models::config::read_v2b_config(data, &doc.value(), has_data ? "/data" : "");
    if (!cfg) {
        std::string keys = "None";
        if (body.is_object()) {
            std::vector<std::string> names;
            for (auto it = body.begin(); it != body.end(); ++it)
                names.push_back(fmt::format("\"{}\"", it.key()));
            // Sorted so that the same set of keys gives the same log text, for example
            // Some(["data", "message"]).
            std::sort(names.begin(), names.end());
            keys = fmt::format("Some([{}])", fmt::join(names, ", "));
        }
        const char* kind = data.is_object() ? "object" : data.is_array() ? "array" : "other";
        CLOG_WARN("[V2bConfig] Parse failed: {}, data_type={}, body_keys={}", cfg.error().text(), kind, keys);
        // Well-formed JSON that does not fit the configuration is a config_error, while transport,
        // status and syntax failures above are request_failed; callers can tell the two apart.
        return AppError::config_error(fmt::format("Failed to parse V2bConfig: {}", cfg.error().text()));
    }
    return std::move(cfg).value();
}

}  // namespace corvessa::api::oss
