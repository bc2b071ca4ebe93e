// The event commands as the dispatch table runs them: registration of the whole live-events
// area, the poller switches and their status, configuration arguments, the one-shot sample's
// plain-text failure, "log-message" only while started, starting and stopping everything, and
// the front end's log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "commands/events.h"
#include "events_test_support.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "unit/lib/fake_app.h"

namespace corvessa::commands::events {
namespace {

using namespace events_test;
namespace ev = corvessa::events;

// Runs commands by name against a fake application and checks the reply, the events the fake
// recorded and the state of the emitters behind them. A test goes through call(), which finds the
// row in the command table and runs it with the shared state; fake_events() then reads back what
// was emitted. The emitters are process-wide, so the base fixture resets them around each test,
// and settings made by one call still hold for the next. Stopping a poller only asks it to leave,
// so tests wait for its task to end before they compare counts.
class EventCommands : public EventsCoreTest {
protected:
    // Names are matched exactly and the first matching row runs. An unknown name records a
    // non-fatal failure and yields a rejected reply, so the calling test carries on to its own
    // checks.
    Reply call(std::string_view name, Json payload = Json::object()) {
        for (const auto& row : lib::command_table()) {
            if (row.name != name) continue;
            Args args(std::string(name), std::move(payload));
            return lib::run_row(row, args, state, fake);
        }
        ADD_FAILURE() << "no command " << name;
        return Reply::reject(Json("missing"));
    }
    // The check on ok is non-fatal, so a refused status command still reaches get<bool>(), which
    // throws when the value is not a boolean.
    bool status_of(std::string_view name) {
        Reply r = call(name);
        EXPECT_TRUE(r.ok);
        return r.value.get<bool>();
    }
    // rfind with position 0 can match only at the start of a line, so this is a prefix test. The
    // result covers the whole log so far; to see what one step added, compare sizes before and
    // after it.
    std::vector<std::string> fake_events(std::string_view prefix) {
        std::vector<std::string> out;
        for (const auto& line : fake.log())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    // Separate from the base fixture's `app`: start_core() announces to `app`, while commands run
    // through call() emit here, so the core's own announcements do not disturb the counts.
    testing::FakeApp fake;
};

TEST_F(EventCommands, EveryCommandOfTheLiveEventsAreaIsRegistered) {
    std::set<std::string> names;
    for (const auto& row : lib::command_table()) names.insert(std::string(row.name));
    // A subset check: further commands in the table do not fail it, a missing one is named in the
    // message.
    for (const char* name : {"get_proxies",
                             "get_proxy",
                             "get_proxy_groups",
                             "get_group_proxies",
                             "select_proxy",
                             "test_delay",
                             "test_all_delay",
                             "start_traffic_events",
                             "stop_traffic_events",
                             "get_traffic_events_status",
                             "configure_traffic_events",
                             "emit_traffic_once",
                             "start_status_events",
                             "stop_status_events",
                             "get_status_events_status",
                             "configure_status_events",
                             "log_frontend_message",
                             "emit_log",
                             "start_notification_events",
                             "stop_notification_events",
                             "start_all_events",
                             "stop_all_events",
                             "get_connections",
                             "get_connections_by_host",
                             "get_connections_by_proxy",
                             "get_connections_by_rule",
                             "get_connection_stats",
                             "close_connection",
                             "close_all_connections",
                             "close_connections_by_host"})
        EXPECT_TRUE(names.count(name)) << name;
}

TEST_F(EventCommands, SwitchesStatusAndConfiguration) {
    // A port just picked as free, so requests to it are expected to fail and no core is needed.
    const std::string dead = "http://127.0.0.1:" + std::to_string(free_port());
    EXPECT_FALSE(status_of("get_traffic_events_status"));
    EXPECT_FALSE(status_of("get_status_events_status"));
    EXPECT_EQ(call("configure_traffic_events", {{"intervalMs", 20}, {"apiBaseUrl", dead}, {"apiSecret", "k"}})
                  .value,
              nullptr);
    EXPECT_EQ(call("configure_status_events", {{"intervalMs", 5000}, {"apiBaseUrl", dead}}).value, nullptr);
    // `t` is a copy of the state, which is why it is fetched again after the next configure call.
    auto t = ev::traffic::TRAFFIC_EMITTER().state();
    EXPECT_EQ(t.api_base_url, dead);
    EXPECT_EQ(t.api_secret, "k");
    EXPECT_EQ(t.interval_ms, 20u);
    // Only the interval: address and secret stay.
    call("configure_traffic_events", {{"intervalMs", 30}});
    t = ev::traffic::TRAFFIC_EMITTER().state();
    EXPECT_EQ(t.api_base_url, dead);
    EXPECT_EQ(t.api_secret, "k");
    EXPECT_EQ(t.interval_ms, 30u);
    // A malformed argument is refused before the body runs.
    Reply bad = call("configure_traffic_events", {{"intervalMs", "soon"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(ev::traffic::TRAFFIC_EMITTER().state().interval_ms, 30u);

    EXPECT_TRUE(call("start_traffic_events").ok);
    EXPECT_TRUE(status_of("get_traffic_events_status"));
    // The address is dead, yet events arrive: the traffic poller emits an all-zero event for a
    // cycle that cannot read the core.
    ASSERT_TRUE(wait_until([&] { return !fake_events("emit traffic-update ").empty(); }));
    EXPECT_TRUE(call("stop_traffic_events").ok);
    EXPECT_FALSE(status_of("get_traffic_events_status"));

    EXPECT_TRUE(call("start_status_events").ok);
    EXPECT_TRUE(status_of("get_status_events_status"));
    EXPECT_TRUE(call("stop_status_events").ok);
    EXPECT_FALSE(status_of("get_status_events_status"));
    // A cycle still under way could emit after the stop and spoil the before/after count below.
    ASSERT_TRUE(ev::traffic::TRAFFIC_EMITTER().wait_tasks_ended(5000ms));
    ASSERT_TRUE(ev::status::STATUS_EMITTER().wait_tasks_ended(5000ms));

    // The one-shot sample fails with a plain text, not the JSON error string, and emits nothing.
    const auto before = fake_events("emit traffic-update ").size();
    // Still aimed at the dead address, since stopping the poller leaves its configuration in
    // place.
    Reply once = call("emit_traffic_once");
    ASSERT_FALSE(once.ok);
    ASSERT_TRUE(once.value.is_string());
    // Only the prefix is fixed; the text after it depends on how the request failed.
    EXPECT_EQ(once.value.get<std::string>().rfind("Failed to get traffic data: ", 0), 0u)
        << once.value.dump();
    EXPECT_EQ(fake_events("emit traffic-update ").size(), before);
}

TEST_F(EventCommands, OneShotSampleFromTheRunningCore) {
    start_core();
    Reply once = call("emit_traffic_once");
    ASSERT_TRUE(once.ok) << once.value.dump();
    // The JSON keeps insertion order, so this checks the order of the keys as well as their
    // presence.
    EXPECT_EQ(keys_of(once.value), (std::vector<std::string>{"upload_speed", "download_speed", "upload_total",
                                                             "download_total", "timestamp"}));
    const auto emitted = fake_events("emit traffic-update ");
    ASSERT_EQ(emitted.size(), 1u);
    // Comparing the full text, timestamp included, shows that the reply and the event carry the
    // same sample.
    EXPECT_EQ(emitted[0], "emit traffic-update " + once.value.dump());
}

TEST_F(EventCommands, LogMessagesReachThePageOnlyWhileStarted) {
    // Accepted with a null reply although nothing is emitted. The message is not kept for later
    // either: after the start, exactly the two new lines are expected.
    EXPECT_EQ(call("emit_log", {{"level", "info"}, {"message", "early"}}).value, nullptr);
    EXPECT_TRUE(fake_events("emit log-message").empty());

    call("start_notification_events");
    // Levels are normalised on the way out: "Warning" becomes "warn", and the unlisted "trace" on
    // the next line becomes "info".
    call("emit_log", {{"level", "Warning"}, {"message", "x"}});
    call("emit_log", {{"level", "trace"}, {"message", "y"}});
    const auto lines = fake_events("emit log-message ");
    ASSERT_EQ(lines.size(), 2u);
    auto first = nlohmann::ordered_json::parse(lines[0].substr(std::string("emit log-message ").size()));
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"level", "message", "timestamp"}));
    EXPECT_EQ(first["level"], "warn");
    EXPECT_EQ(first["message"], "x");
    EXPECT_GT(first["timestamp"].get<std::int64_t>(), 0);
    // Matches the raw text up to the comma before the timestamp, whose value changes from run to
    // run.
    EXPECT_NE(lines[1].find(R"({"level":"info","message":"y",)"), std::string::npos) << lines[1];

    call("stop_notification_events");
    call("emit_log", {{"level", "error"}, {"message", "late"}});
    EXPECT_EQ(fake_events("emit log-message ").size(), 2u);
    // Both arguments are required texts.
    EXPECT_FALSE(call("emit_log", {{"level", "info"}}).ok);
}

TEST_F(EventCommands, StartAllAndStopAll) {
    call("configure_traffic_events", {{"apiBaseUrl", "http://127.0.0.1:" + std::to_string(free_port())}});
    call("configure_status_events", {{"apiBaseUrl", "http://127.0.0.1:" + std::to_string(free_port())}});
    // Started ahead of the rest so that start_all_events meets one emitter that is already
    // running.
    call("start_traffic_events");
    // Created after the first start, so that start's log line is not captured and the counts below
    // belong to start_all_events alone.
    LogLines logs;
    EXPECT_EQ(call("start_all_events").value, nullptr);
    EXPECT_TRUE(status_of("get_traffic_events_status"));
    EXPECT_TRUE(status_of("get_status_events_status"));
    EXPECT_TRUE(ev::notification::NOTIFICATION_EMITTER().is_running());
    // The second start added no polling task beside the first.
    EXPECT_EQ(ev::traffic::TRAFFIC_EMITTER().polling_tasks_for_testing(), 1);
    EXPECT_EQ(logs.with_message("Traffic emitter already running").size(), 1u);
    EXPECT_EQ(logs.with_message("Status event emitter started").size(), 1u);
    EXPECT_EQ(logs.with_message("Notification event emitter started").size(), 1u);

    EXPECT_EQ(call("stop_all_events").value, nullptr);
    EXPECT_FALSE(status_of("get_traffic_events_status"));
    EXPECT_FALSE(status_of("get_status_events_status"));
    EXPECT_FALSE(ev::notification::NOTIFICATION_EMITTER().is_running());
    // Both tasks must be gone before the log lines are counted, as a running one could still
    // write.
    ASSERT_TRUE(ev::traffic::TRAFFIC_EMITTER().wait_tasks_ended(5000ms));
    ASSERT_TRUE(ev::status::STATUS_EMITTER().wait_tasks_ended(5000ms));

    // Nothing started: nothing to stop and nothing logged.
    const auto count = logs.all().size();
    EXPECT_EQ(call("stop_all_events").value, nullptr);
    EXPECT_EQ(logs.all().size(), count);
}

TEST_F(EventCommands, FrontEndMessagesAreLoggedAtTheirLevel) {
    // Sets the logger to Debug level, without which the "debug" case might leave no line to find.
    LogLines logs;
    // Case does not matter, and an unknown or empty level falls back to INFO.
    const std::pair<const char*, const char*> cases[] = {
        {"WARNING", "WARN"}, {"warn", "WARN"},  {"Error", "ERROR"}, {"debug", "DEBUG"},
        {"info", "INFO"},    {"trace", "INFO"}, {"", "INFO"},
    };
    for (const auto& [level, expected] : cases) {
        SCOPED_TRACE(level);
        // Each case gets its own text, and with_message compares whole messages, so "page says "
        // for the empty level does not also match "page says warn".
        const std::string message = std::string("page says ") + level;
        EXPECT_EQ(call("log_frontend_message", {{"level", level}, {"message", message}}).value, nullptr);
        const auto lines = logs.with_message(message);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["level"], expected);
        EXPECT_EQ(lines[0]["fields"]["source"], "frontend");
    }
    // Leaving the level out is refused, unlike the empty level above, which is logged as INFO.
    EXPECT_FALSE(call("log_frontend_message", {{"message", "no level"}}).ok);
}

}  // namespace
}  // namespace corvessa::commands::events
