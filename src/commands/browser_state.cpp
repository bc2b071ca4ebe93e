// The in-app browser's settings, status, proxy check, error records and browsing sessions,
// with the clearing of the data visited sites stored.
#include <fmt/format.h>

#include "browser/manager.h"
#include "browser/proxy_check.h"
#include "browser/session.h"
#include "browser/window.h"
#include "commands/browser.h"
#include "utils/logger.h"

namespace corvessa::commands::browser {

namespace {

namespace session = corvessa::browser::session;
using corvessa::browser::BrowserConfig;
using corvessa::browser::BrowserManager;
using session::ClearDataType;

// Keeps the manager alive while `body` runs: m holds the shared pointer, and `**m` goes through
// the Result and then the pointer. A body must not store the reference, as nothing here holds the
// manager after the return. With no manager, `body` is not run and the call is rejected with the
// error's JSON string.
template <class F>
Reply with_manager(Call& call, F&& body) {
    auto m = manager_of(call);
    if (!m.ok()) return Reply::reject(Json(m.error().to_json_string()));
    return body(**m);
}

// Maps a kind to the flag that the host's clear_data takes. History has no flag and gives 0, so
// clear_session deals with it before it calls this.
std::uint32_t store_kinds(ClearDataType type) {
    switch (type) {
        case ClearDataType::Cookies:
            return platform::kBrowserCookies;
        case ClearDataType::LocalStorage:
            return platform::kBrowserLocalStorage;
        case ClearDataType::SessionStorage:
            return platform::kBrowserSessionStorage;
        case ClearDataType::Cache:
            return platform::kBrowserCache;
        case ClearDataType::IndexedDB:
            return platform::kBrowserIndexedDb;
        case ClearDataType::All:
            return platform::kBrowserEverything;
        // Listed by name instead of under a default label, so that a compiler with switch warnings
        // on can point out a kind added later.
        case ClearDataType::History:
            break;
    }
    return 0;
}

// Clears each kind from the browser's store and answers, kind by kind, only what was really
// cleared. The open page also runs the clean-up script, which empties its own view of them.
session::CleanupResult clear_session(BrowserManager& m, const std::vector<ClearDataType>& kinds) {
    session::CleanupResult result;
    // A script that fails is recorded and nothing more: the store is still cleared below, but the
    // result ends with success false.
    if (m.is_open()) {
        auto st = corvessa::browser::window::execute_script(m, session::generate_cleanup_script(kinds));
        if (!st.ok()) {
            const auto& e = st.error();
            result.errors.push_back("Script execution error: " + (e.text().empty() ? e.display() : e.text()));
        }
    }
    platform::BrowserHost* host = m.host();
    const auto label = m.get_window_label();
    // The order of the tests matters: the label is checked before it is dereferenced, and the host
    // before it is called.
    const bool window_exists = label && host != nullptr && host->has_window(*label);
    bool any_cleared = false;
    for (ClearDataType kind : kinds) {
        const std::string_view name = session::clear_type_name(kind);
        if (kind == ClearDataType::History) {
            // The page history lives in the window and ends with it; an open one keeps it.
            if (window_exists) {
                result.errors.push_back("History: the open browser window's page history cannot be cleared");
            } else {
                // With no window there is no page history left, so the kind counts as cleaned.
                // any_cleared stays false, because nothing was removed from the store.
                result.cleaned_types.push_back(kind);
            }
            continue;
        }
        // Without the framework's windows no page ever ran, so nothing was stored.
        Status st = host != nullptr ? host->clear_data(store_kinds(kind)) : Status{};
        // A kind that fails adds an error line and the loop goes on, so one failure does not keep
        // the remaining kinds from being cleared.
        if (st.ok()) {
            result.cleaned_types.push_back(kind);
            any_cleared = true;
        } else {
            const auto& e = st.error();
            result.errors.push_back(fmt::format("{}: {}", name, e.text().empty() ? e.display() : e.text()));
        }
    }
    // The session manager hears of the kinds that succeeded, not of those asked for. A request for
    // History alone, or one where every store call failed, skips it; an empty request still
    // reaches it with an empty list. Example: Cookies and History with the window open, where the
    // cookies are cleared, passes on Cookies, leaves one History error and ends with success
    // false.
    if (any_cleared || kinds.empty()) m.session_manager()->clear_session_data(result.cleaned_types);
    result.success = result.errors.empty();
    result.timestamp = utils::time::now();
    return result;
}

// The window is tested before the proxy, so a closed browser is answered without a proxy check.
// Both rejections are built by browser_error_rejection, unlike the missing-manager one, which
// carries the AppError string.
Reply check_browser_ready(BrowserManager& m) {
    if (!m.is_open()) return Reply::reject(session::browser_error_rejection(session::browser_not_open()));
    const auto config = m.get_config();
    const auto check = session::check_proxy_availability(config.proxy_host, config.proxy_port);
    if (!check.available)
        return Reply::reject(session::browser_error_rejection(session::proxy_unavailable(check.error)));
    return Reply::resolve(Json(true));
}

}  // namespace

// Rows that take arguments decode them before they ask for the manager, so a bad argument raises
// ArgumentError even when there is no manager. Capturing those locals by reference is sound
// because with_manager runs the body before the row returns.
std::vector<CommandRow> state_rows() {
    return {
        {"get_browser_config", Mode::Task,
         [](Call& call) {
             return with_manager(call, [](BrowserManager& m) {
                 return Reply::resolve(corvessa::browser::config_to_json(m.get_config()));
             });
         }},
        {"update_browser_config", Mode::Task,
         [](Call& call) {
             // The body moves this into the manager, which works because with_manager calls the
             // body at most once.
             auto config = call.args.record<BrowserConfig>("config", corvessa::browser::config_from_json);
             return with_manager(call, [&config](BrowserManager& m) {
                 CLOG_INFO("Updating browser config");
                 m.update_config(std::move(config));
                 return Reply::resolve(Json(nullptr));
             });
         }},
        {"update_browser_proxy_port", Mode::Task,
         [](Call& call) {
             // u16 limits the port to 0..65535, so 65536 ends as an argument error; 0 passes here
             // and goes on to set_proxy_port.
             const std::uint16_t port = call.args.u16("port");
             return with_manager(call, [port](BrowserManager& m) {
                 CLOG_INFO("Updating browser proxy port to: {}", port);
                 m.set_proxy_port(port);
                 return Reply::resolve(Json(nullptr));
             });
         }},
        {"get_browser_status", Mode::Task,
         [](Call& call) {
             return with_manager(call, [](BrowserManager& m) {
                 return Reply::resolve(corvessa::browser::status_to_json(m.get_status()));
             });
         }},
        {"is_browser_open", Mode::Task,
         [](Call& call) {
             return with_manager(call, [](BrowserManager& m) { return Reply::resolve(Json(m.is_open())); });
         }},
        {"check_proxy", Mode::Task,
         [](Call& call) {
             // Host and port come from the caller and not from the stored settings, so this row
             // needs no manager. An unavailable proxy is still a resolved reply, with the finding
             // in its value.
             const std::string host = call.args.text("host");
             const std::uint16_t port = call.args.u16("port");
             return Reply::resolve(
                 session::proxy_check_to_json(session::check_proxy_availability(host, port)));
         }},
        {"check_browser_proxy", Mode::Task,
         [](Call& call) {
             return with_manager(call, [](BrowserManager& m) {
                 // The same check on the stored settings. Unlike check_browser_ready, it reports
                 // an unavailable proxy as a resolved value and does not ask whether the window is
                 // open.
                 const auto config = m.get_config();
                 return Reply::resolve(session::proxy_check_to_json(
                     session::check_proxy_availability(config.proxy_host, config.proxy_port)));
             });
         }},
        {"check_browser_ready", Mode::Task,
         [](Call& call) {
             return with_manager(call, [](BrowserManager& m) { return check_browser_ready(m); });
         }},
        {"get_browser_not_open_error", Mode::Task,
         [](Call&) { return Reply::resolve(session::browser_error_to_json(session::browser_not_open())); }},
        {"get_proxy_unavailable_error", Mode::Task,
         [](Call& call) {
             // Missing or null details arrive as an empty optional. The error record is the
             // resolved value here, not a rejection.
             const auto details = call.args.opt_text("details");
             return Reply::resolve(session::browser_error_to_json(session::proxy_unavailable(details)));
         }},
        {"get_browser_session", Mode::Task,
         [](Call& call) {
             return with_manager(call, [](BrowserManager& m) {
                 auto current = m.session_manager()->current();
                 // Having no current session is a normal answer, null, and not a rejection.
                 return Reply::resolve(current ? session::session_to_json(*current) : Json(nullptr));
             });
         }},
        {"get_browser_session_history", Mode::Task,
         [](Call& call) {
             return with_manager(call, [](BrowserManager& m) {
                 // Made an array up front: a default Json is null, so an empty history would
                 // otherwise be answered as null instead of [].
                 Json out = Json::array();
                 for (const auto& s : m.session_manager()->history())
                     out.push_back(session::session_to_json(s));
                 return Reply::resolve(std::move(out));
             });
         }},
        {"clear_browser_session_history", Mode::Task,
         [](Call& call) {
             return with_manager(call, [](BrowserManager& m) {
                 m.session_manager()->clear_history();
                 return Reply::resolve(Json(nullptr));
             });
         }},
        {"clear_browser_session", Mode::Task,
         [](Call& call) {
             const auto texts = call.args.opt_texts("dataTypes");
             return with_manager(call, [&texts](BrowserManager& m) {
                 CLOG_INFO("Clearing browser session data");
                 // A missing or null list means All. An empty array is not the same as a missing
                 // one: it goes through parse_clear_types like any other list.
                 const auto kinds = texts ? session::parse_clear_types(*texts)
                                          : std::vector<ClearDataType>{ClearDataType::All};
                 return Reply::resolve(session::cleanup_to_json(clear_session(m, kinds)));
             });
         }},
    };
}

}  // namespace corvessa::commands::browser
