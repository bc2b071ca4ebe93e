// The two desktop roads of the proxy setter; only proxy_desktop.cpp calls them.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "system/proxy_desktop.h"

namespace corvessa::system::proxy::desktop::detail {

std::optional<std::string> gnome_write(const ProxyRecord& record);
std::variant<ProxyRecord, std::string> gnome_read();

std::optional<std::string> kde_write(const ProxyRecord& record, int version);
std::variant<ProxyRecord, std::string> kde_read(int version);

// Whether what the desktop holds now is what `wanted` asked for: the mode, and with the proxy
// on also host, port and bypass entries.
bool took_effect(const ProxyRecord& wanted, const ProxyRecord& now);

}  // namespace corvessa::system::proxy::desktop::detail
