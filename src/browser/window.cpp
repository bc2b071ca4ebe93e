/*
 * Opens, reuses, closes and drives one browser window through the host that the manager supplies.
 * The manager holds the shared state: status, stored label, configuration and session manager.
 * Opening first claims the "opening" state with begin_opening, so each exit after that sets a
 * status again. The page operations go through find_window, which needs both a stored label and a
 * host that still has that window. The two URL helpers touch no state and judge text only.
 */
#include "browser/window.h"

#include <cctype>

#include <fmt/format.h>

#include "utils/http.h"
#include "utils/logger.h"
#include "utils/utf8.h"

namespace corvessa::browser::window {

namespace {

using platform::BrowserHost;

// The text an operation failure carries: the host's own words when it gave some.
std::string reason(const AppError& e) {
    return e.text().empty() ? e.display() : e.text();
}

// Answers the label and passes the host back through the reference. `host` may be used only when
// the result is ok: on failure it can be null, or point to a host that has no such window.
Result<std::string> find_window(BrowserManager& manager, BrowserHost*& host) {
    auto label = manager.get_window_label();
    if (!label) return AppError::internal("No browser window is open");
    host = manager.host();
    if (host == nullptr || !host->has_window(*label)) return AppError::internal("Browser window not found");
    return *label;
}

// The comparison is exact, so the scheme has to be lower-cased first. "file" is not in the list,
// which means such a URL is accepted without the host check.
bool is_special_scheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// The URL parser's view of the text: leading and trailing controls and spaces dropped, tabs and
// line breaks removed.
std::string cleaned(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
    std::string out;
    for (std::size_t i = b; i < e; ++i) {
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
    }
    return out;
}

}  // namespace

// The static is built on the first call, once even with several threads, so the default argument
// of open_browser_window can rely on it at start-up too.
LabelCounter& WINDOW_COUNTER() {
    static LabelCounter counter;
    return counter;
}

// Looks for a scheme first and for a host only if the scheme is a web one. "host" has no colon and
// is refused as relative, while "host:80" passes because "host" reads as a scheme outside the
// list.
std::optional<std::string> url_parse_error(const std::string& text) {
    const std::string t = cleaned(text);
    std::size_t colon = 0;
    if (t.empty() || !std::isalpha(static_cast<unsigned char>(t[0]))) return "relative URL without a base";
    // The first character was already required to be a letter; from here digits, '+', '-' and '.'
    // count too. In "a/b:c" the slash ends the search before the colon is reached.
    while (colon < t.size() && t[colon] != ':') {
        const char c = t[colon];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return "relative URL without a base";
        ++colon;
    }
    if (colon == t.size()) return "relative URL without a base";
    std::string scheme = t.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!is_special_scheme(scheme)) return std::nullopt;
    std::size_t host_at = colon + 1;
    while (host_at < t.size() && (t[host_at] == '/' || t[host_at] == '\\')) ++host_at;
    if (host_at == t.size() || t[host_at] == '?' || t[host_at] == '#') return "empty host";
    // Whatever makes the shared parser refuse the text is reported under this one message.
    if (!utils::http::parse_url(t)) return "invalid domain character";
    return std::nullopt;
}

std::optional<std::string> navigation_host(const std::string& url) {
    // The check cleans its own copy of the text, so the parser below has to be given a cleaned one
    // again.
    if (url_parse_error(url)) return std::nullopt;
    auto parts = utils::http::parse_url(cleaned(url));
    if (!parts || parts->host.empty()) return std::nullopt;
    if (parts->host.front() == '[') return parts->host;  // an IPv6 address, already in its form
    // Sites are recorded as the address bar serialises them: a domain in its ASCII form.
    return utils::utf8::hostname_to_ascii(parts->host);
}

Result<std::string> open_browser_window(BrowserManager& manager, const std::optional<std::string>& url,
                                        LabelCounter& counter) {
    CLOG_INFO("open_browser_window called, current status: {}", status_log_form(manager.get_status()));
    // Answers the status held before, or nothing while another opening is under way. The old
    // status is kept so that it can be put back if no new window is needed.
    auto previous = manager.begin_opening();
    if (!previous) {
        CLOG_INFO("Browser is already opening, ignoring request");
        return AppError::internal("Browser is already opening");
    }
    BrowserHost* host = manager.host();
    if (auto stored = manager.get_window_label()) {
        if (host != nullptr && host->has_window(*stored)) {
            auto visible = host->is_visible(*stored);
            // A visibility that cannot be read counts as hidden, so such a window is replaced and
            // not focused.
            const bool shown = visible.ok() && *visible;
            CLOG_INFO("Browser window found: {}, visible: {}", *stored, shown);
            if (shown) {
                (void)host->focus_window(*stored);
                // Nothing was opened, so the claimed "opening" state is undone. The window keeps
                // its current page; `url` is not used on this path.
                manager.set_status(*previous);
                return *stored;
            }
            CLOG_INFO("Browser window is hidden, destroying and recreating");
            (void)host->close_window(*stored);
        } else {
            CLOG_INFO("Browser window was closed externally, resetting state");
        }
        // Forgotten before the new attempt, so that a refused URL or a failed creation below
        // leaves no label of a window that is gone.
        manager.set_window_label(std::nullopt);
    }

    CLOG_INFO("Creating new browser window...");
    // A fresh number keeps the new window apart from one just told to close. With the default
    // counter the first label is "isolated_browser_0".
    const std::string label = fmt::format("{}{}", kLabelPrefix, counter.next());
    const std::string target = url.value_or("about:blank");
    const BrowserConfig config = manager.get_config();
    if (auto error = url_parse_error(target)) {
        const std::string text = "Invalid URL: " + *error;
        manager.set_status(BrowserStatus::failed(text));
        return AppError::internal(text);
    }

    platform::BrowserWindowOptions options;
    options.label = label;
    options.url = target;
    options.title = config.window_title;
    options.width = config.window_width;
    options.height = config.window_height;
    options.devtools = config.devtools_enabled;
    options.user_agent = config.user_agent;
    // A missing host is turned into an ordinary creation failure, so both cases share the logging
    // and the failed status below.
    Status built = host != nullptr ? host->create_window(options)
                                   : Status(AppError::internal("the application's windows are not ready"));
    if (!built.ok()) {
        const std::string text = "Failed to create browser window: " + reason(built.error());
        CLOG_ERROR("{}", text);
        manager.set_status(BrowserStatus::failed(text));
        return AppError::internal(text);
    }
    CLOG_INFO("Isolated browser window created: {}", label);
    // The label is stored before the status turns to open, so whoever sees "open" can already find
    // the window.
    manager.set_window_label(label);
    manager.set_status(BrowserStatus::open());
    return label;
}

void close_browser_window(BrowserManager& manager, bool clear_session) {
    manager.set_status(BrowserStatus::closing());
    BrowserHost* host = manager.host();
    if (auto label = manager.get_window_label(); label && host != nullptr && host->has_window(*label)) {
        (void)host->close_window(*label);
        CLOG_INFO("Isolated browser window closed: {}", *label);
    }
    const auto& sessions = manager.session_manager();
    if (clear_session) {
        // Without the framework's windows no page ever ran, so nothing was stored.
        Status cleared = host != nullptr ? host->clear_data(platform::kBrowserEverything) : Status{};
        if (cleared.ok()) {
            // Only a successful clearing marks the session. This has to come before end_session,
            // because the mark goes on the current session.
            sessions->clear_session_data({session::ClearDataType::All});
            CLOG_INFO("Browser session data cleared");
        } else {
            CLOG_ERROR("Browser session data could not be cleared: {}", reason(cleared.error()));
        }
    }
    // Reached even when no window was found or clearing failed, so a failure above is logged but
    // does not stop the reset.
    sessions->end_session();
    manager.set_window_label(std::nullopt);
    manager.set_status(BrowserStatus::idle());
}

Status execute_script(BrowserManager& manager, const std::string& script) {
    BrowserHost* host = nullptr;
    auto label = find_window(manager, host);
    if (!label.ok()) return std::move(label).error();
    // Success means that the host accepted the script; what the script then does in the page is
    // not reported here.
    if (auto st = host->run_script(*label, script); !st.ok())
        return AppError::internal("Failed to execute script: " + reason(st.error()));
    return {};
}

Result<nlohmann::ordered_json> evaluate_script(BrowserManager& manager, const std::string& script) {
    BrowserHost* host = nullptr;
    auto label = find_window(manager, host);
    if (!label.ok()) return std::move(label).error();
    auto value = host->evaluate_script(*label, script);
    if (!value.ok()) return AppError::internal("Failed to execute script: " + reason(value.error()));
    return std::move(value).value();
}

// The URL is not checked first. Quotes and backslashes are escaped, so a"b stays inside the
// literal as "a\"b", and invalid UTF-8 is replaced where dump would otherwise throw. An ok result
// tells that the script was handed over, not that the page loaded.
Status navigate_to(BrowserManager& manager, const std::string& url) {
    BrowserHost* host = nullptr;
    auto label = find_window(manager, host);
    if (!label.ok()) return std::move(label).error();
    // The URL enters the script as a string literal of JSON's escaping (every non-ASCII
    // character as \u), which any JavaScript engine reads back as exactly the same text.
    const std::string literal =
        nlohmann::json(url).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (auto st = host->run_script(*label, "window.location.href = " + literal + ";"); !st.ok())
        return AppError::internal("Failed to navigate: " + reason(st.error()));
    return {};
}

Result<std::string> current_url(BrowserManager& manager) {
    BrowserHost* host = nullptr;
    auto label = find_window(manager, host);
    if (!label.ok()) return std::move(label).error();
    auto url = host->current_url(*label);
    if (!url.ok()) return AppError::internal("Failed to get URL: " + reason(url.error()));
    return std::move(url).value();
}

}  // namespace corvessa::browser::window
