#include "api/gateway.h"

#include <fmt/format.h>

#include "utils/http.h"

namespace corvessa::api::gateway {

std::string extract_host(std::string_view text) {
    return utils::http::host_of(text);
}

std::string build_guest_config_url(std::string_view base, std::string_view api_path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    while (!api_path.empty() && api_path.front() == '/') api_path.remove_prefix(1);
    while (!api_path.empty() && api_path.back() == '/') api_path.remove_suffix(1);
    return fmt::format("{}/{}/guest/comm/config", base, api_path);
}

}  // namespace corvessa::api::gateway
