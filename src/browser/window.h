// The browser window's operations over the manager and the framework's windows: open (or
// focus, or recreate), close, and the page operations (scripts, navigation, reading the URL).
// Failures are code-3003 errors carrying the texts below.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/manager.h"
#include "utils/error.h"

namespace corvessa::browser::window {

inline constexpr std::string_view kLabelPrefix = "isolated_browser_";

// Labels are the prefix and a number from a process-wide counter that wraps after 2^32 - 1.
// Every creation attempt spends a value, a refused URL included.
class LabelCounter {
public:
    explicit LabelCounter(std::uint32_t start = 0) : next_(start) {}
    std::uint32_t next() { return next_.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> next_;
};

LabelCounter& WINDOW_COUNTER();

// Why a text is no URL ("relative URL without a base", ...), or nullopt when it is one. Any
// scheme is accepted; web schemes need a host.
std::optional<std::string> url_parse_error(const std::string& text);

// The host a navigation goes to, as a URL writes it (lower case, IPv6 in brackets, no port);
// nullopt for a text without one ("about:blank", no URL at all).
std::optional<std::string> navigation_host(const std::string& url);

// Opens the browser window at `url` ("about:blank" when none), or focuses the stored one when it
// is visible; answers the window's label.
Result<std::string> open_browser_window(BrowserManager& manager, const std::optional<std::string>& url,
                                        LabelCounter& counter = WINDOW_COUNTER());

// Closes the stored window, when there is one, ends the browsing session and, when asked,
// clears the data visited sites stored. Always leaves the status Idle with no label.
void close_browser_window(BrowserManager& manager, bool clear_session);

// Hands a script to the open window's page without waiting for it.
Status execute_script(BrowserManager& manager, const std::string& script);
// Runs a script in the open window's page and answers its result as JSON data.
Result<nlohmann::ordered_json> evaluate_script(BrowserManager& manager, const std::string& script);
// Makes the page go to `url` exactly as given.
Status navigate_to(BrowserManager& manager, const std::string& url);
Result<std::string> current_url(BrowserManager& manager);

}  // namespace corvessa::browser::window
