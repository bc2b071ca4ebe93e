// Our small desktop web-view framework: one GtkApplication with a single instance, the main
// window with its web view, the app:// scheme (embedded front end + command bridge), events
// to the page, window operations for the page, the opener and plugin routing. This header
// carries no GTK types; the backend lives in platform/gtk/.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"
#include "platform/browser_host.h"
#include "platform/windows.h"

namespace corvessa::platform {

// How a bridge call ends: resolved with a JSON value, or rejected with one (a string is sent as
// plain text, anything else as JSON).
struct IpcAnswer {
    bool ok = true;
    nlohmann::ordered_json value;
};

// One call from the page. `respond` may be called from any thread, exactly once.
struct IpcCall {
    std::string name;
    nlohmann::ordered_json payload;
    bool raw_bytes = false;  // the body was not a JSON text
    std::function<void(IpcAnswer)> respond;
};

class Application;

// Returns false when it does not know the command (the call is then refused as not found and
// `respond` must not have been called).
using CommandHandler = std::function<bool(Application&, IpcCall&)>;

struct AppConfig {
    std::string identifier;  // GApplication id, also the single-instance name
    std::string title;       // main window title
    std::string version;
    std::string entry = "index.html";
    int width = 800;
    int height = 600;

    CommandHandler command_handler;                              // application commands
    std::map<std::string, CommandHandler, std::less<>> plugins;  // "plugin:<name>|..." routes

    // Called once on the main thread as soon as this launch is known to be the running instance,
    // before the toolkit is started and any window exists: work that needs neither starts here.
    std::function<void(Application&)> start;
    // Called once on the main thread after the main window exists.
    std::function<void(Application&)> setup;
    // Window events; return true to prevent a requested close.
    std::function<bool(Application&, std::string_view label, WindowEvent)> window_event;
    // A second launch reached this instance.
    std::function<void(Application&)> second_instance;
    // SIGTERM or SIGINT arrived (on the main thread).
    std::function<void(Application&, int signo)> terminate_signal;
    // The event loop has ended; runs on the main thread before run_application returns.
    std::function<void(Application&)> exit_event;
};

class Application : public AppHandle, public Windows {
public:
    // The path of the state file of window positions (".window-state.json").
    virtual std::filesystem::path window_state_file() const = 0;
    // Whether WebKit's WebDriver launched this instance (then it may be driven remotely).
    virtual bool automation() const = 0;
    // The in-app browser's windows, kept apart from the main window.
    virtual BrowserHost& browser_host() = 0;
};

// Builds and runs the application; returns the exit code. A second launch hands over to the
// running instance and returns 0 without calling any of the callbacks.
int run_application(AppConfig config, int argc, char** argv);

}  // namespace corvessa::platform
