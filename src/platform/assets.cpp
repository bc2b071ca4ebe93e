/*
 * Maps a page's request path to the name of an embedded resource, and a file name to its MIME
 * type. Both work on text alone and look nothing up in the resources, so a returned path may name
 * a file that does not exist.
 */
#include "platform/assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "platform/resources.h"

namespace corvessa::platform::assets {

namespace {

std::string lower_extension(std::string_view path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension, while
    // "/v1.2/app.JS" gives "js".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string ext(path.substr(dot + 1));
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char may hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// One table row; ext is in lower case without the dot, to match lower_extension(), and text
// decides whether mime_type() adds the charset.
struct Type {
    std::string_view ext;
    std::string_view mime;
    bool text;
};

constexpr std::array<Type, 22> kTypes{{
    {"html", "text/html", true},
    {"htm", "text/html", true},
    {"js", "text/javascript", true},
    {"mjs", "text/javascript", true},
    {"css", "text/css", true},
    {"json", "application/json", true},
    {"map", "application/json", true},
    {"svg", "image/svg+xml", true},
    {"txt", "text/plain", true},
    {"xml", "application/xml", true},
    {"topojson", "application/json", true},
    {"webmanifest", "application/manifest+json", true},
    {"wasm", "application/wasm", false},
    {"png", "image/png", false},
    {"jpg", "image/jpeg", false},
    {"jpeg", "image/jpeg", false},
    {"gif", "image/gif", false},
    {"webp", "image/webp", false},
    {"ico", "image/x-icon", false},
    {"woff", "font/woff", false},
    {"woff2", "font/woff2", false},
    {"ttf", "font/ttf", false},
}};

const Type* find_type(std::string_view path) {
    auto ext = lower_extension(path);
    // The pointer refers to the static table, so it stays valid after the return.
    for (const auto& t : kTypes) {
        if (t.ext == ext) return &t;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> resource_path(std::string_view request_path, std::string_view entry) {
    if (request_path.empty() || request_path.front() != '/') return std::nullopt;
    if (request_path == "/") {
        std::string path(kFrontendResourceRoot);
        path += '/';
        path += entry;
        return path;
    }
    // The match is on any position, so a harmless name such as "/a..b.js" is refused as well.
    if (request_path.find("..") != std::string_view::npos ||
        request_path.find("//") != std::string_view::npos ||
        request_path.find('\\') != std::string_view::npos ||
        request_path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // The request path brings its own leading slash, so no separator is added here.
    return std::string(kFrontendResourceRoot) + std::string(request_path);
}

std::string mime_type(std::string_view path) {
    const Type* t = find_type(path);
    if (!t) return "application/octet-stream";
    std::string m(t->mime);
    if (t->text) m += "; charset=utf-8";
    return m;
}

}  // namespace corvessa::platform::assets
