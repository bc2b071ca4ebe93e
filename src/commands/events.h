// The event commands: the traffic and status pollers (start, stop, status, configuration, one
// traffic sample on demand), the log-event emitter, the front end's own log lines, and starting or
// stopping all emitters together. Their failures are plain texts, not the JSON error string.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "commands/command.h"

namespace corvessa::commands::events {

// Writes one log event at the normalised level with the field source = "frontend".
void log_frontend_message(std::string_view level, std::string_view message);

void start_all_events(platform::AppHandle& app);
void stop_all_events();
// The exit's stop: all emitters, then a wait of at most `within` until the pollers' tasks have
// ended, so none of them emits or restarts the core after it returns. False when one overran.
bool stop_all_events_and_wait(std::chrono::milliseconds within);

// start_traffic_events, stop_traffic_events, get_traffic_events_status, configure_traffic_events,
// emit_traffic_once, start_status_events, stop_status_events, get_status_events_status,
// configure_status_events, log_frontend_message, emit_log, start_notification_events,
// stop_notification_events, start_all_events, stop_all_events.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::events
