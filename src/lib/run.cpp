// The application's assembly: shared state, command table, plugins and the handlers of start-up,
// windows, tray and exit, handed to the platform layer which runs the event loop.
#include "lib/run.h"

#include <cstdio>
#include <memory>

#include "browser/manager.h"
#include "commands/auth/user_info.h"
#include "commands/config/oss.h"
#include "commands/system/proxy_repair.h"
#include "constants.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/exit_cleanup.h"
#include "lib/exit_steps.h"
#include "lib/restart_policies.h"
#include "lib/setup.h"
#include "lib/startup.h"
#include "lib/window_events.h"
#include "platform/application.h"
#include "platform/bridge_protocol.h"
#include "platform/runtime.h"
#include "platform/windows.h"
#include "state/app_state.h"
#include "system/network_monitor.h"
#include "utils/geoip.h"
#include "utils/logger.h"
#include "vpn_plugin.h"

namespace corvessa {

int run(int argc, char** argv) {
    auto state = std::make_shared<state::AppState>();
    // The in-app browser's manager, at its defaults, for the whole run.
    state->browser_manager = std::make_shared<browser::BrowserManager>();
    // The exit's ordered steps; the application handle is dropped after them.
    lib::register_exit_steps();
    // The status poller and the network monitor restart a crashed core the commands' way.
    lib::install_restart_policies();
    // A run killed while connected left the desktop proxy pointing at its dead port.
    lib::register_startup_repair([] { (void)commands::system::proxy::repair_stale_system_proxy(); });
    // The GeoIP database loads in the background; lookups load it themselves if it is not there yet.
    lib::register_startup_task(lib::StartupStage::BeforeTray, utils::geoip::start_geoip_load);
    // The panel's address is being found while the web view starts; the page's first ask joins it.
    lib::register_startup_task(lib::StartupStage::LoggingUp,
                               [](platform::AppHandle&) { commands::config::oss::begin_early_discovery(); });
    // An account refresh that came while the window was hidden is sent when it shows.
    platform::on_main_window_shown(commands::auth::send_waiting_user_update);
    // Network changes restart a dead core and point the desktop back at it.
    lib::register_startup_task(lib::StartupStage::AfterWindow,
                               system::network_monitor::start_network_monitor);
    // Lives to the end of the process: tasks still running at exit may reach it.
    static const lib::Dispatcher* DISPATCHER =
        new lib::Dispatcher(lib::command_table(), platform::runtime::spawn);

    platform::AppConfig config;
    config.identifier = constants::app_identifier();
    config.title = constants::display_name();
    config.version = std::string(constants::kVersion);
    config.entry = "index.html";
    config.width = 800;
    config.height = 600;

    config.command_handler = [state](platform::Application& app, platform::IpcCall& call) {
        // Unknown names are the platform's to refuse: leave the call's responder untouched.
        if (!DISPATCHER->contains(call.name)) return false;
        return DISPATCHER->dispatch(call.name, std::move(call.payload), call.raw_bytes, state, app,
                                    [respond = std::move(call.respond)](commands::Reply r) {
                                        respond(platform::IpcAnswer{r.ok, std::move(r.value)});
                                    });
    };
    // The own `vpn` plugin is built and set up before the event loop starts, and so before
    // logging: its set-up notices go to standard error only.
    static const vpn_plugin::Plugin VPN_PLUGIN = vpn_plugin::init(platform::runtime::spawn);
    (void)VPN_PLUGIN.setup();
    config.plugins[VPN_PLUGIN.name] = [](platform::Application&, platform::IpcCall& call) {
        const auto pc = platform::bridge::split_plugin(call.name);
        if (!pc) return false;
        return VPN_PLUGIN.handle(pc->command, std::move(call.payload), call.raw_bytes,
                                 [respond = call.respond](bool ok, commands::Json value) {
                                     respond(platform::IpcAnswer{ok, std::move(value)});
                                 });
    };
    config.start = [](platform::Application& app) { lib::start(app); };
    config.setup = [state](platform::Application& app) {
        // Before the page can ask for a browser window: the manager reaches windows through it.
        state->browser_manager->attach_host(&app.browser_host());
        lib::setup(app);
    };
    config.window_event = [](platform::Application& app, std::string_view label, platform::WindowEvent ev) {
        return lib::on_window_event(app, app, label, ev);
    };
    config.second_instance = [](platform::Application& app) { lib::on_second_instance(app); };
    config.terminate_signal = [](platform::Application& app, int signo) {
        lib::on_terminate_signal(app, signo);
    };
    config.exit_event = [](platform::Application&) {
        CLOG_INFO("Application exiting, cleaning up...");
        lib::run_exit_cleanup(lib::registered_exit_hooks());
        CLOG_INFO("Cleanup completed");
    };

    return platform::run_application(std::move(config), argc, argv);
}

}  // namespace corvessa
