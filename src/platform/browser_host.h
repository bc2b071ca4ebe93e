// What the in-app browser needs of the desktop framework: top-level windows that show outside
// pages, kept apart from the main window. The GTK backend implements it; the browser's own
// logic (browser/) sees only this interface, so it carries no GTK types.
//
// Every operation may be called from any thread except the GTK main thread (the backend hands
// the work to the main thread and waits for its answer, with a time limit).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace corvessa::platform {

struct BrowserWindowOptions {
    std::string label;
    std::string url;  // loaded as an outside page
    std::string title;
    double width = 0;  // inner size, logical pixels
    double height = 0;
    double min_width = 360;
    double min_height = 400;
    bool devtools = false;
    std::optional<std::string> user_agent;
};

// Kinds of website data the browser windows' own store holds; a bit set.
enum BrowserData : std::uint32_t {
    kBrowserCookies = 1u << 0,
    kBrowserLocalStorage = 1u << 1,
    kBrowserSessionStorage = 1u << 2,
    kBrowserCache = 1u << 3,
    kBrowserIndexedDb = 1u << 4,
    // Everything a visited site can leave behind, the five kinds above included.
    kBrowserEverything = 0xFFFFFFFFu,
};

class BrowserHost {
public:
    virtual ~BrowserHost() = default;

    // Builds, shows, centres and focuses a window; fails when the label is taken or the toolkit
    // refuses.
    virtual Status create_window(const BrowserWindowOptions& options) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) = 0;
    virtual Status focus_window(std::string_view label) = 0;
    // Destroys the window; the closed listener hears of it like of any other end.
    virtual Status close_window(std::string_view label) = 0;

    // Hands a script to the window's page without waiting for it to run.
    virtual Status run_script(std::string_view label, const std::string& script) = 0;
    // Runs a script in the window's page and answers the value of its last expression as
    // JSON data (null for undefined or a value JSON cannot carry); a thrown exception fails
    // with its message.
    virtual Result<nlohmann::ordered_json> evaluate_script(std::string_view label,
                                                           const std::string& script) = 0;
    virtual Result<std::string> current_url(std::string_view label) = 0;

    // Clears the given kinds from the store every browser window shares. Succeeds only when
    // the store reported them cleared (an untouched store has nothing to clear).
    virtual Status clear_data(std::uint32_t kinds) = 0;

    // Called on the main thread with the label of a browser window that is gone, however it
    // ended (closed by hand, by close_window, or its page's process died).
    virtual void set_closed_listener(std::function<void(const std::string& label)> listener) = 0;
};

}  // namespace corvessa::platform
