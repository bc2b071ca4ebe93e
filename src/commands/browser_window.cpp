// The browser window's commands: open and close it, run a script in its page, navigate, move
// through its history, reload and read its address. Every failure is a code-3003 error.
#include <fmt/format.h>

#include "browser/manager.h"
#include "browser/proxy_check.h"
#include "browser/window.h"
#include "commands/browser.h"
#include "utils/logger.h"

namespace corvessa::commands::browser {

namespace {

namespace window = corvessa::browser::window;
using corvessa::browser::BrowserManager;

Reply reject(const AppError& e) {
    return Reply::reject(Json(e.to_json_string()));
}

// A 3003 error carrying the operation's own text (the caller's message names it).
Reply reject_wrapped(const AppError& e) {
    return reject(AppError::internal(e.text().empty() ? e.display() : e.text()));
}

// Runs `body` with the manager, or rejects when there is none.
template <class F>
Reply with_manager(Call& call, F&& body) {
    auto m = manager_of(call);
    if (!m.ok()) return reject(m.error());
    return body(**m);
}

Reply open_browser(Call& call) {
    const auto url = call.args.opt_text("url");
    return with_manager(call, [&url](BrowserManager& m) {
        CLOG_INFO("Opening isolated browser, url: {}",
                  url ? fmt::format("Some({})", Json(*url).dump()) : "None");
        const auto config = m.get_config();
        const auto check =
            corvessa::browser::session::check_proxy_availability(config.proxy_host, config.proxy_port);
        if (!check.available) CLOG_WARN("Proxy not available: {}", check.error.value_or("Proxy unavailable"));
        m.session_manager()->start_session();
        auto label = window::open_browser_window(m, url);
        if (!label.ok()) return reject_wrapped(label.error());
        return Reply::resolve(Json(*label));
    });
}

Reply close_browser(Call& call) {
    const bool clear = call.args.opt_boolean("clearSession").value_or(true);
    return with_manager(call, [clear](BrowserManager& m) {
        CLOG_INFO("Closing isolated browser");
        window::close_browser_window(m, clear);
        return Reply::resolve(Json(nullptr));
    });
}

Reply execute_script(Call& call) {
    const std::string script = call.args.text("script");
    return with_manager(call, [&script](BrowserManager& m) {
        auto value = window::evaluate_script(m, script);
        if (!value.ok()) return reject_wrapped(value.error());
        return Reply::resolve(std::move(value).value());
    });
}

Reply navigate(Call& call) {
    const std::string url = call.args.text("url");
    return with_manager(call, [&url](BrowserManager& m) {
        CLOG_INFO("Browser navigating to: {}", url);
        // Recorded before the window is looked up: the session keeps the host it was sent to.
        if (auto host = window::navigation_host(url)) m.session_manager()->record_domain(*host);
        auto st = window::navigate_to(m, url);
        if (!st.ok()) return reject_wrapped(st.error());
        CLOG_INFO("Browser navigated to: {}", url);
        return Reply::resolve(Json(nullptr));
    });
}

// Back, forward and reload: a fixed script handed to the page.
CommandRow page_step(std::string_view name, const char* log_line, const char* script) {
    return {name, Mode::Task, [log_line, script](Call& call) {
                return with_manager(call, [log_line, script](BrowserManager& m) {
                    CLOG_DEBUG("{}", log_line);
                    auto st = window::execute_script(m, script);
                    if (!st.ok()) return reject_wrapped(st.error());
                    return Reply::resolve(Json(nullptr));
                });
            }};
}

Reply get_url(Call& call) {
    return with_manager(call, [](BrowserManager& m) {
        auto url = window::current_url(m);
        if (!url.ok()) return reject_wrapped(url.error());
        return Reply::resolve(Json(*url));
    });
}

}  // namespace

std::vector<CommandRow> window_rows() {
    return {
        {"open_browser", Mode::Task, open_browser},
        {"close_browser", Mode::Task, close_browser},
        {"browser_execute_script", Mode::Task, execute_script},
        {"browser_navigate", Mode::Task, navigate},
        page_step("browser_go_back", "Browser go back", "window.history.back();"),
        page_step("browser_go_forward", "Browser go forward", "window.history.forward();"),
        page_step("browser_refresh", "Browser refresh", "window.location.reload();"),
        {"browser_get_url", Mode::Task, get_url},
    };
}

}  // namespace corvessa::commands::browser
