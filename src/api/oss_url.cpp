// URL helpers of the discovery client: host and origin of an address, and its log form.
#include <fmt/format.h>

#include "api/oss.h"

namespace corvessa::api::oss {

namespace {

// Splits UTF-8 text into code points (as byte slices), so that masking never cuts one.
std::vector<std::string_view> code_points(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < s.size();) {
        // The lead byte gives the length, so 0xE4 opens a three-byte slice. A stray continuation
        // byte (0x80 to 0xBF) counts as one code point of its own.
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // A sequence cut off at the end of the text shrinks to the bytes that are left, so the
        // slices still add up to the whole input.
        len = std::min(len, s.size() - i);
        out.push_back(s.substr(i, len));
        i += len;
    }
    return out;
}

std::string concat(const std::vector<std::string_view>& cps, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += cps[i];
    return out;
}

// "abc***xyz" with the first and last three characters.
std::string mask_label(std::string_view label) {
    // Needs at least three code points, or cps.size() - 3 wraps round. The callers pass seven or
    // more, so the stars stand for at least one hidden character.
    const auto cps = code_points(label);
    return fmt::format("{}***{}", concat(cps, 0, 3), concat(cps, cps.size() - 3, cps.size()));
}

}  // namespace

std::optional<std::string> OssClient::host_from_url(std::string_view url) {
    auto parts = utils::http::parse_url(url);
    if (!parts) return std::nullopt;
    // The port appears only when parse_url reports one: "example.com:8443" against plain
    // "example.com".
    if (parts->port) return fmt::format("{}:{}", parts->host, *parts->port);
    return parts->host;
}

std::optional<std::string> OssClient::extract_domain_from_url(std::string_view url) {
    auto parts = utils::http::parse_url(url);
    if (!parts) return std::nullopt;
    if (parts->port) return fmt::format("{}://{}:{}", parts->scheme, parts->host, *parts->port);
    return fmt::format("{}://{}", parts->scheme, parts->host);
}

std::string OssClient::sanitize_url(std::string_view url) {
    auto parts = utils::http::parse_url(url);
    if (!parts) {
        const auto cps = code_points(url);
        // Five characters are shown at each end, so eleven is the shortest text that has something
        // to hide; anything shorter comes back whole.
        if (cps.size() < 11) return std::string(url);
        return fmt::format("{}...{}", concat(cps, 0, 5), concat(cps, cps.size() - 5, cps.size()));
    }
    // The conditional yields a new string in both cases, and binding it to a const reference keeps
    // it alive to the end of the function.
    const std::string& host = parts->host.empty() ? std::string("unknown") : parts->host;
    std::string masked;
    if (host.find('.') != std::string::npos) {
        std::vector<std::string> labels;
        std::size_t start = 0;
        while (true) {
            const auto dot = host.find('.', start);
            labels.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        if (labels.size() >= 2) {
            // Only the label before the last one is masked: "api.longname.com" becomes
            // "api.lon***ame.com", while a label of six characters or fewer stays as it is.
            std::string& second = labels[labels.size() - 2];
            if (code_points(second).size() >= 7) second = mask_label(second);
        }
        for (std::size_t i = 0; i < labels.size(); ++i) masked += (i ? "." : "") + labels[i];
    } else {
        masked = code_points(host).size() <= 6 ? host : mask_label(host);
    }
    // Port, path and query are left out of the result; "/..." is written even when the address had
    // no path.
    return fmt::format("{}://{}/...", parts->scheme, masked);
}

}  // namespace corvessa::api::oss
