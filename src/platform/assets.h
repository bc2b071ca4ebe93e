// Paths and types of the embedded front end's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvessa::platform::assets {

// The resource path for a request path: "/" becomes the entry page; paths with "..", "//",
// backslashes or NUL bytes are refused.
std::optional<std::string> resource_path(std::string_view request_path,
                                         std::string_view entry = "index.html");

// MIME type by file extension (with "; charset=utf-8" for text); unknown types are
// application/octet-stream.
std::string mime_type(std::string_view path);

}  // namespace corvessa::platform::assets
