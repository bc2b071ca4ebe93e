/*
 * Checks a web address before the desktop is asked to open it, and joins the browser area's
 * command rows into one list. The row's body decodes the address, open_external_url tests it
 * before it reaches open_with_desktop, and respond turns the outcome into a reply. The other
 * browser commands reach the shared manager through manager_of.
 */
#include "commands/browser.h"

#include "browser/manager.h"
#include "commands/config/directories.h"
#include "utils/logger.h"

namespace corvessa::commands::browser {

bool external_url_allowed(const std::string& url) {
    std::size_t rest = 0;
    if (url.rfind("http://", 0) == 0)
        rest = 7;
    else if (url.rfind("https://", 0) == 0)
        rest = 8;
    else
        return false;
    if (url.size() == rest || url[rest] == '/') return false;
    // Unsigned, so that UTF-8 bytes above 0x7F do not compare as negative and get refused.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

Status open_external_url(const std::string& url) {
    if (!external_url_allowed(url)) {
        CLOG_WARN("Refused to open a non-web address");
        return AppError::validation("url", "Only http:// and https:// addresses can be opened");
    }
    return config::directories::open_with_desktop(url, "URL");
}

Result<std::shared_ptr<corvessa::browser::BrowserManager>> manager_of(const Call& call) {
    if (!call.state.browser_manager) return AppError::internal("The in-app browser is not available");
    return call.state.browser_manager;
}

std::vector<CommandRow> rows() {
    std::vector<CommandRow> out = {
        {"open_external_url", Mode::Task,
         [](Call& call) {
             const std::string url = call.args.text("url");
             return respond(open_external_url(url));
         }},
    };
    for (auto* part : {&window_rows, &state_rows}) {
        auto more = part();
        out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return out;
}

}  // namespace corvessa::commands::browser
