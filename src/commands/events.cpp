/*
 * Turns the front end's event commands into calls on three emitters (traffic, status and
 * notification), each reached through an accessor function. The rows hold no state of their own: a
 * handler reads its arguments, calls the emitter and answers with a Reply, which is JSON null
 * where there is nothing to report. Messages take one of two paths, to the process log through
 * log_frontend_message or to the notification emitter through emit_log. Shutdown goes through
 * stop_all_events_and_wait, which stops all three emitters before it waits for the two pollers.
 */
#include "commands/events.h"

#include <string>
#include <utility>

#include "events/notification.h"
#include "events/status.h"
#include "events/traffic.h"
#include "utils/logger.h"

namespace corvessa::commands::events {

namespace notification = corvessa::events::notification;
namespace status = corvessa::events::status;
namespace traffic = corvessa::events::traffic;
using utils::logger::Level;

// The level is normalised before it is compared, so the branches need only the normalised
// spellings. Whatever is not debug, warn or error ends in the last branch and is logged as info,
// so no message is dropped for its level.
void log_frontend_message(std::string_view level, std::string_view message) {
    const std::string_view normalised = notification::normalise_level(level);
    if (normalised == "debug")
        CLOG_AT_(Level::Debug, ({{"source", "frontend"}}), "{}", message);
    else if (normalised == "warn")
        CLOG_AT_(Level::Warn, ({{"source", "frontend"}}), "{}", message);
    else if (normalised == "error")
        CLOG_AT_(Level::Error, ({{"source", "frontend"}}), "{}", message);
    else
        CLOG_AT_(Level::Info, ({{"source", "frontend"}}), "{}", message);
}

void start_all_events(platform::AppHandle& app) {
    traffic::TRAFFIC_EMITTER().start(app);
    status::STATUS_EMITTER().start(app);
    notification::NOTIFICATION_EMITTER().start(app);
}

void stop_all_events() {
    traffic::TRAFFIC_EMITTER().stop();
    status::STATUS_EMITTER().stop();
    notification::NOTIFICATION_EMITTER().stop();
}

// All emitters are told to stop before the first wait, so the status poller can wind down while
// the traffic poller is being waited for. The notification emitter is stopped but not waited for.
bool stop_all_events_and_wait(std::chrono::milliseconds within) {
    stop_all_events();
    // One deadline covers both waits, so they share the limit instead of getting it twice. With
    // `within` at 500 ms and 300 ms spent on traffic, status gets about 200 ms. The steady clock
    // keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + within;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                     std::chrono::steady_clock::now());
    };
    // Both results are stored before they are combined: with the calls inside the `&&`, a traffic
    // overrun would skip the wait for status.
    const bool traffic_ended = traffic::TRAFFIC_EMITTER().wait_tasks_ended(left());
    const bool status_ended = status::STATUS_EMITTER().wait_tasks_ended(left());
    return traffic_ended && status_ended;
}

namespace {
Reply null_reply() {
    return Reply::resolve(Json(nullptr));
}
}  // namespace

std::vector<CommandRow> rows() {
    return {
        {"start_traffic_events", Mode::Task,
         [](Call& c) {
             traffic::TRAFFIC_EMITTER().start(c.app);
             return null_reply();
         }},
        {"stop_traffic_events", Mode::Task,
         [](Call&) {
             traffic::TRAFFIC_EMITTER().stop();
             return null_reply();
         }},
        {"get_traffic_events_status", Mode::Task,
         [](Call&) { return Reply::resolve(Json(traffic::TRAFFIC_EMITTER().is_running())); }},
        {"configure_traffic_events", Mode::Task,
         [](Call& c) {
             auto interval = c.args.opt_u64("intervalMs");
             auto url = c.args.opt_text("apiBaseUrl");
             auto secret = c.args.opt_text("apiSecret");
             traffic::TRAFFIC_EMITTER().configure(interval, std::move(url), std::move(secret));
             return null_reply();
         }},
        {"emit_traffic_once", Mode::Task,
         [](Call& c) {
             auto r = traffic::TRAFFIC_EMITTER().emit_once(c.app);
             // Index 1 is the failure, and its content becomes the rejection as it is; index 0 is
             // the sample.
             if (r.index() == 1) return Reply::reject(Json(std::get<1>(std::move(r))));
             return Reply::resolve(Json(std::get<0>(r)));
         }},
        {"start_status_events", Mode::Task,
         [](Call& c) {
             status::STATUS_EMITTER().start(c.app);
             return null_reply();
         }},
        {"stop_status_events", Mode::Task,
         [](Call&) {
             status::STATUS_EMITTER().stop();
             return null_reply();
         }},
        {"get_status_events_status", Mode::Task,
         [](Call&) { return Reply::resolve(Json(status::STATUS_EMITTER().is_running())); }},
        {"configure_status_events", Mode::Task,
         [](Call& c) {
             auto interval = c.args.opt_u64("intervalMs");
             auto url = c.args.opt_text("apiBaseUrl");
             auto secret = c.args.opt_text("apiSecret");
             status::STATUS_EMITTER().configure(interval, std::move(url), std::move(secret));
             return null_reply();
         }},
        {"log_frontend_message", Mode::Task,
         [](Call& c) {
             auto level = c.args.text("level");
             auto message = c.args.text("message");
             log_frontend_message(level, message);
             return null_reply();
         }},
        {"emit_log", Mode::Task,
         [](Call& c) {
             auto level = c.args.text("level");
             auto message = c.args.text("message");
             // The level passes through the same normaliser as in log_frontend_message, but the
             // message goes to the emitter, not to the logger.
             notification::NOTIFICATION_EMITTER().emit_log(notification::normalise_level(level), message);
             return null_reply();
         }},
        {"start_notification_events", Mode::Task,
         [](Call& c) {
             notification::NOTIFICATION_EMITTER().start(c.app);
             return null_reply();
         }},
        {"stop_notification_events", Mode::Task,
         [](Call&) {
             notification::NOTIFICATION_EMITTER().stop();
             return null_reply();
         }},
        {"start_all_events", Mode::Task,
         [](Call& c) {
             start_all_events(c.app);
             return null_reply();
         }},
        {"stop_all_events", Mode::Task,
         [](Call&) {
             stop_all_events();
             return null_reply();
         }},
    };
}

}  // namespace corvessa::commands::events
