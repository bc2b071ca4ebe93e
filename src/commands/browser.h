// Commands of the in-app browser area that the page needs: handing a web address to the
// desktop's browser.
#pragma once

#include <string>
#include <vector>

#include "commands/command.h"

namespace corvessa::commands::browser {

// Opens an "http://" or "https://" address with the desktop's handler; any other address is
// refused, so the page can never make the desktop run a file or a custom scheme.
Status open_external_url(const std::string& url);

// True for an address the desktop may open: http(s) with a host and no white space or
// control characters.
bool external_url_allowed(const std::string& url);

std::vector<CommandRow> rows();

}  // namespace corvessa::commands::browser
