// Helpers of the platform gateway road that other modules share. The gateway transport itself
// is not part of this build's discovery road.
#pragma once

#include <string>
#include <string_view>

namespace corvessa::api::gateway {

// The host of a URL (IPv6 hosts keep their brackets); for a text that is no URL with a host,
// the part before its first ":" (the whole text when it has none).
std::string extract_host(std::string_view text);

// "{base without trailing /}/{api path without surrounding /}/guest/comm/config".
std::string build_guest_config_url(std::string_view base, std::string_view api_path);

}  // namespace corvessa::api::gateway
