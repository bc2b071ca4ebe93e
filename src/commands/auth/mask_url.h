// Moving the subscription link onto the host of the active domain mask. Both texts are read as
// absolute URLs the way browsers read them (scheme, authority, path, query, fragment, with the
// special schemes' default ports and "/" for an empty path); the result keeps the mask URL's
// scheme, user information, host and port and takes path, query and fragment from the link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvessa::commands::auth {

// The moved URL, or none when either text is not an absolute URL. The link's query replaces
// the mask's (a link without one removes it); the link's fragment replaces the mask's only when
// the link has one.
std::optional<std::string> rewrite_url_with_mask(std::string_view url, std::string_view mask_url);

namespace mask_url_detail {

// One parsed absolute URL, every part already in serialised form.
struct ParsedUrl {
    std::string scheme;                    // lower case, without ':'
    bool special = false;                  // http, https, ws, wss, ftp, file
    std::optional<std::string> authority;  // "user:pass@host:port" as serialised; none without "//"
    std::string path;                      // "/a/b", or an opaque path
    bool opaque_path = false;
    std::optional<std::string> query;     // without '?'
    std::optional<std::string> fragment;  // without '#'

    std::string serialize() const;
};

std::optional<ParsedUrl> parse_absolute(std::string_view text);

}  // namespace mask_url_detail

}  // namespace corvessa::commands::auth
