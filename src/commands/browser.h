// Commands of the in-app browser: handing a web address to the desktop's browser, and the
// browser window of the app's own with its settings, status, page operations, sessions and
// proxy check.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/command.h"

namespace corvessa::browser {
class BrowserManager;
}

namespace corvessa::commands::browser {

// Opens an "http://" or "https://" address with the desktop's handler; any other address is
// refused, so the page can never make the desktop run a file or a custom scheme.
Status open_external_url(const std::string& url);

// True for an address the desktop may open: http(s) with a host and no white space or
// control characters.
bool external_url_allowed(const std::string& url);

// The shared state's browser manager; an error when the state was built without one.
Result<std::shared_ptr<corvessa::browser::BrowserManager>> manager_of(const Call& call);

// The window, navigation and script commands (browser_window.cpp) and the settings, status,
// session and proxy commands (browser_state.cpp).
std::vector<CommandRow> window_rows();
std::vector<CommandRow> state_rows();

std::vector<CommandRow> rows();

}  // namespace corvessa::commands::browser
