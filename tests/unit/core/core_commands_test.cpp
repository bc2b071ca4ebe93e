// The core commands with the stand-in core as a real child process: start, stop and restart with
// the connection flag and "core-status-change", the controller secret, the default
// configuration, reloads, and custom rules reaching the core's /rules.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/config/rules.h"
#include "commands/core.h"
#include "core_test_support.h"
#include "events/status.h"
#include "state/app_state.h"
#include "state/encrypted_app_data.h"
#include "state/file.h"
#include "unit/system/system_test_support.h"
#include "utils/yaml.h"

namespace corvessa::commands::core {
namespace {

using namespace core_test;
using corvessa::core::manager::CORE_MANAGER;
using corvessa::state::encrypted_app_data::ENCRYPTED_APP_DATA_MANAGER;
using corvessa::state::encrypted_app_data::reset_manager_for_testing;
namespace rules = commands::config::rules;

// Counts the events with exactly this name, so events of other names in the same record do not
// disturb the result.
std::size_t named_count(const std::vector<std::pair<std::string, nlohmann::ordered_json>>& events,
                        std::string_view name) {
    std::size_t n = 0;
    for (const auto& e : events) n += e.first == name ? 1 : 0;
    return n;
}

class CoreCommands : public CoreHomeTest {
protected:
    void SetUp() override {
        // The base set-up comes first, because the application-data manager reset at the end has
        // to find this test's home and not the previous one.
        CoreHomeTest::SetUp();
        // The executable search finds the stand-in beside "the program".
        set_exe_path_for_testing(kStandin.parent_path() / "valdorin");
        // The application-data file of this home, as a fresh run of the program reads it.
        reset_manager_for_testing();
    }
    void TearDown() override {
        // Takes back the path set in SetUp, which would otherwise stay in force for later tests in
        // the same process.
        set_exe_path_for_testing(std::nullopt);
        CoreHomeTest::TearDown();
    }
    // Picks fresh ports and writes them into sub.yaml; the tests later compare them with what the
    // client, the core and runtime.yaml report. The extra text is raw YAML for further top-level
    // keys, such as "secret: s3cr3t\n".
    void write_subscription(const std::string& extra = "") {
        mixed = free_port();
        controller = free_port();
        write_text(data_dir() / "sub.yaml", subscription(mixed, controller, extra));
    }
    // Asks for the running core's rules and flattens each to "type,payload,proxy". A match-all
    // rule has no payload, hence the double comma in "Match,,DIRECT". After a failure the list is
    // empty.
    std::vector<std::string> core_rules() {
        auto r = rules::get_rules();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
        // compile in a function that returns a vector.
        EXPECT_EQ(r.index(), 0u) << (r.index() == 1 ? std::get<1>(r) : "");
        std::vector<std::string> out;
        if (r.index() == 0)
            for (const auto& rule : std::get<0>(r))
                out.push_back(rule.type + "," + rule.payload + "," + rule.proxy);
        return out;
    }

    state::AppState state;
    // Both stay 0 until write_subscription() is called.
    std::uint16_t mixed = 0, controller = 0;
};

TEST_F(CoreCommands, StartStopRestartMoveTheFlagAndAnnounceTheStatus) {
    write_subscription();
    auto started = start_core(app, state);
    // The text after << is evaluated only when the assertion fails. That matters here, since
    // std::get<1> throws while the variant holds the status.
    ASSERT_EQ(started.index(), 0u) << std::get<1>(started);
    EXPECT_TRUE(std::get<0>(started).running);
    EXPECT_TRUE(state.is_connected.get());
    EXPECT_TRUE(fs::exists(data_dir() / "runtime.yaml"));
    EXPECT_EQ(CORE_MANAGER().config_path(), data_dir() / "runtime.yaml");
    EXPECT_EQ(CORE_MANAGER().api().base_url(), "http://127.0.0.1:" + std::to_string(controller));
    EXPECT_TRUE(wait_api_ready(0));
    EXPECT_EQ(get_core_version(), "v1.19.2");
    EXPECT_TRUE(check_core_alive());

    auto stopped = stop_core(app, state);
    ASSERT_TRUE(stopped.ok());
    EXPECT_FALSE(stopped->running);
    EXPECT_FALSE(state.is_connected.get());
    EXPECT_FALSE(check_core_alive());

    // Restarting with nothing running is a plain start: it succeeds and adds a single event, with
    // no second "not running" before it.
    auto restarted = restart_core(app, state);
    ASSERT_TRUE(restarted.ok());
    EXPECT_TRUE(restarted->running);
    EXPECT_TRUE(state.is_connected.get());

    auto events = app.taken();
    ASSERT_EQ(events.size(), 3u);
    // One event for each operation, in order: start, stop, restart.
    const bool expected[] = {true, false, true};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].first, "core-status-change");
        const auto& p = events[i].second;
        std::vector<std::string> keys;
        for (const auto& [k, v] : p.items()) keys.push_back(k);
        // The payload is an ordered_json, so this checks the order of the keys as well as their
        // names; a sorting JSON type would put "connected" before "coreRunning".
        EXPECT_EQ(keys, (std::vector<std::string>{"coreRunning", "connected", "currentNode", "latency",
                                                  "mode", "timestamp"}));
        EXPECT_EQ(p["coreRunning"], expected[i]);
        EXPECT_EQ(p["connected"], expected[i]);
        EXPECT_TRUE(p["currentNode"].is_null());
        EXPECT_EQ(p["mode"], "rule");
        EXPECT_TRUE(p["timestamp"].is_number_integer());
    }
    // The emitter also remembers the last status it announced, here that of the restart.
    EXPECT_TRUE(corvessa::events::status::STATUS_EMITTER().state().last_core_running);
}

// Starts that overlap (the main view's automatic start and a quick Connect click) make one
// core: a start that finds another under way waits for it and answers with its result, and the
// ports stay those the subscription names. A start after that one has finished restarts the
// core on the same ports.
TEST_F(CoreCommands, OverlappingStartsShareOneLaunchAndItsResult) {
    system_test::LogCapture log;
    write_subscription();
    // The controller opens late, so that the starts surely overlap.
    ScopedEnv slow("MIHOMO_STANDIN_CONTROLLER_DELAY_MS", "700");
    constexpr int kStarts = 3;
    // Each slot starts out holding the error text, so a caller that never stored its answer fails
    // the index check below.
    std::vector<TextResult<CoreStatus>> results(kStarts, std::string("not answered"));
    std::atomic<int> waiting{kStarts};
    std::vector<std::thread> callers;
    for (int i = 0; i < kStarts; ++i)
        callers.emplace_back([&, i] {
            // A barrier: each thread counts down from 3 and spins until the count is 0, so that no
            // call to start_core begins before all the threads are running. Each thread writes
            // only its own slot and the results are read after the joins, so no lock is needed.
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            results[static_cast<std::size_t>(i)] = start_core(app, state);
        });
    for (auto& t : callers) t.join();

    for (const auto& r : results) {
        ASSERT_EQ(r.index(), 0u) << std::get<1>(r);
        EXPECT_TRUE(std::get<0>(r).running);
        EXPECT_EQ(std::get<0>(r).debug(), std::get<0>(results[0]).debug());
    }
    // The log shows how many processes were launched: one spawn line for three callers, and no
    // line about stopping a running core, means that the two others waited instead of restarting
    // it.
    long spawned = 0;
    for (const auto& m : log.messages())
        spawned += m.rfind("Mihomo sidecar spawned with PID: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(spawned, 1);
    EXPECT_EQ(log.count("Core already running, stopping first..."), 0);
    // Kept for the end of the test, where this very process must be gone.
    const auto pid = CORE_MANAGER().child_pid();
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(process_alive(*pid));
    // Compares the ports in three places: the address the client uses, the port the core itself
    // reports and the runtime.yaml on disk. It runs after the shared launch and again after the
    // relaunch. A failed ASSERT in here leaves only the lambda, not the test.
    auto ports = [&] {
        EXPECT_EQ(CORE_MANAGER().api().base_url(), "http://127.0.0.1:" + std::to_string(controller));
        auto running = CORE_MANAGER().api().get_config();
        ASSERT_TRUE(running.ok());
        EXPECT_EQ(running->mixed_port, mixed);
        auto runtime = utils::yaml::parse(read_text(data_dir() / "runtime.yaml"));
        ASSERT_TRUE(runtime.ok());
        EXPECT_EQ(runtime->find("mixed-port")->as_int(), mixed);
        EXPECT_EQ(runtime->find("external-controller")->as_string(),
                  "127.0.0.1:" + std::to_string(controller));
    };
    ports();
    EXPECT_TRUE(state.is_connected.get());
    // Three successful callers, but one announcement, since there was one launch.
    EXPECT_EQ(named_count(app.taken(), "core-status-change"), 1u);

    // A start after a finished start: the core is launched again on the same ports.
    auto again = start_core(app, state);
    ASSERT_EQ(again.index(), 0u) << std::get<1>(again);
    EXPECT_TRUE(std::get<0>(again).running);
    // The relaunch must end the old process; a survivor could still hold the ports that the new
    // core needs.
    EXPECT_TRUE(core_test::wait_dead(*pid, 5s));
    ports();
    EXPECT_TRUE(check_core_alive());
    // taken() does not empty the record, so 2 means the first launch plus one event for the
    // relaunch.
    EXPECT_EQ(named_count(app.taken(), "core-status-change"), 2u);
}

// The controller is guarded by the client's own secret: created once and kept in the
// application-data file (never in the clear), written into runtime.yaml in place of the
// subscription's own, and sent by the manager's client and the pollers' on every call. The core
// refuses a request without it or with another one (the subscription's included), as the real
// core does. A restart of the core and the next run of the program keep the same secret, and
// no log line carries it.
TEST_F(CoreCommands, ControllerSecretIsTheClientsOwnAndGuardsEveryCall) {
    // The capture begins before the first start, so that the lines logged while the secret is
    // created are searched too.
    system_test::LogCapture log;
    // The subscription brings a secret of its own, to show that it is replaced and does not open
    // the controller.
    write_subscription("secret: s3cr3t\n");
    auto started = start_core(app, state);
    ASSERT_EQ(started.index(), 0u) << std::get<1>(started);

    auto stored = corvessa::state::file::STATE_FILE_MANAGER().get_metadata("controller_secret");
    ASSERT_TRUE(stored.has_value());
    const std::string secret = *stored;
    // 64 lower-case hexadecimal digits, which is room for 32 bytes.
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto runtime = utils::yaml::parse(read_text(data_dir() / "runtime.yaml"));
    ASSERT_TRUE(runtime.ok());
    EXPECT_EQ(runtime->find("secret")->text(), secret);
    EXPECT_EQ(CORE_MANAGER().api().secret(), secret);
    // The source is given no secret, yet its client carries the right one, so it takes it from the
    // shared state and not from its arguments.
    EXPECT_EQ(corvessa::events::poller::ControllerSource(false, "", std::nullopt).current().secret(), secret);
    EXPECT_FALSE(core_rules().empty());

    const std::string base = CORE_MANAGER().api().base_url();
    // No secret, the subscription's, and the right one with an extra "x" at the end: the last
    // shows that a matching beginning is not enough.
    for (const std::optional<std::string>& other :
         {std::optional<std::string>(), std::optional<std::string>("s3cr3t"),
          std::optional<std::string>(secret + "x")}) {
        SCOPED_TRACE(other.value_or("(none)"));
        corvessa::core::api::MihomoApi outsider(base, other);
        // send() is used directly because it hands back the raw answer: a 401 is still ok() here
        // and the status is left to the caller, whereas get_config() does not look at it.
        auto answer = outsider.send(outsider.request(utils::http::Method::Get, "/configs"));
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer.value().status, 401);
        EXPECT_EQ(answer.value().body, "{\"message\":\"Unauthorized\"}\n");
    }

    const std::string app_data = read_text(ENCRYPTED_APP_DATA_MANAGER().get_file_path());
    EXPECT_FALSE(app_data.empty());
    EXPECT_EQ(app_data.find(secret), std::string::npos);

    ASSERT_TRUE(restart_core(app, state).ok());
    EXPECT_TRUE(check_core_alive());

    // The next run of the program reads the secret back from the file.
    ASSERT_TRUE(stop_core(app, state).ok());
    reset_manager_for_testing();
    started = start_core(app, state);
    ASSERT_EQ(started.index(), 0u) << std::get<1>(started);
    runtime = utils::yaml::parse(read_text(data_dir() / "runtime.yaml"));
    EXPECT_EQ(runtime->find("secret")->text(), secret);
    EXPECT_TRUE(check_core_alive());

    // Checked last, so that the first start, the restart and the start after the reset are all
    // covered.
    for (const auto& line : log.messages()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// A core that refuses its configuration: the failure the page receives carries the core's own
// last error line instead of a bare "process exited".
TEST_F(CoreCommands, RefusedConfigurationReachesThePageInTheCoresWords) {
    write_subscription();
    std::string text = read_text(data_dir() / "sub.yaml");
    // 11 is the length of "MATCH,Proxy". Only the target changes, to a proxy that does not exist.
    // If the subscription stopped containing this text, find() would give npos and replace() would
    // throw.
    text.replace(text.find("MATCH,Proxy"), 11, "MATCH,Nowhere");
    write_text(data_dir() / "sub.yaml", text);
    auto started = start_core(app, state);
    ASSERT_EQ(started.index(), 1u);
    auto j = nlohmann::json::parse(std::get<1>(started));
    EXPECT_EQ(j["code"], "E3003");
    const std::string message = j["message"];
    // The index in the core's message counts from 0, so rules[2] is the third rule, the MATCH
    // edited above.
    EXPECT_NE(message.find("Parse config error: rules[2] [MATCH,Nowhere] error: proxy [Nowhere] not found"),
              std::string::npos)
        << message;
    EXPECT_FALSE(state.is_connected.get());
}

TEST_F(CoreCommands, CoreThatExitsAtStartLeavesFlagAndEventsAlone) {
    write_subscription("x-standin:\n  exit-code: 3\n");
    auto started = start_core(app, state);
    ASSERT_EQ(started.index(), 1u);
    auto j = nlohmann::json::parse(std::get<1>(started));
    EXPECT_EQ(j["code"], "E3003");
    EXPECT_FALSE(state.is_connected.get());
    // A failed start announces nothing, not even a "not running" status.
    EXPECT_TRUE(app.taken().empty());
    // The manager keeps the address it was given.
    EXPECT_EQ(CORE_MANAGER().api().base_url(), "http://127.0.0.1:" + std::to_string(controller));
}

TEST_F(CoreCommands, WithoutAnyConfigurationTheDefaultIsWrittenAndRuns) {
    auto started = start_core(app, state);
    ASSERT_EQ(started.index(), 0u) << std::get<1>(started);
    const fs::path cfg = data_dir() / "mihomo" / "config.yaml";
    ASSERT_TRUE(fs::exists(cfg));
    EXPECT_TRUE(fs::exists(data_dir() / "dns_config.yaml"));
    const std::string text = read_text(cfg);
    // rfind with position 0 tests only the beginning, since the rest of the second line changes
    // with each run.
    EXPECT_EQ(text.rfind("# Corvessa Mihomo Configuration\n# Generated at: ", 0), 0u);
    auto doc = utils::yaml::parse(text);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->find("rules")->items().at(0).text(), "MATCH,DIRECT");
    // The port is read back from the generated file, so the test does not depend on a fixed
    // number.
    EXPECT_EQ(CORE_MANAGER().api().base_url(),
              "http://127.0.0.1:" + std::to_string(read_controller_port_from_config(cfg)));
    EXPECT_EQ(core_rules(), (std::vector<std::string>{"Match,,DIRECT"}));
    // Its controller is guarded by the same secret, and the client sends it.
    const auto secret = corvessa::state::file::STATE_FILE_MANAGER().get_metadata("controller_secret");
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(doc->find("secret")->text(), *secret);
    EXPECT_EQ(CORE_MANAGER().api().secret(), *secret);
}

TEST_F(CoreCommands, ReloadsAndCustomRulesReachTheCore) {
    write_subscription();
    ASSERT_EQ(start_core(app, state).index(), 0u);
    // Kept to prove, after the reset, that the rules return to exactly this list.
    const auto before = core_rules();
    ASSERT_EQ(before.back(), "Match,,Proxy");

    rules::CustomRules custom{
        {"DOMAIN-SUFFIX,first.example,DIRECT"}, {"DOMAIN,last.example,Proxy"}, {"10.0.0.0/8"}};
    ASSERT_FALSE(rules::save_custom_rules(custom).has_value());
    // Of the three subscription rules one is deleted, and one is added on each side, which makes
    // four. The appended rule goes before the final Match, because a rule after a match-all would
    // never be reached.
    EXPECT_EQ(core_rules(),
              (std::vector<std::string>{"DomainSuffix,first.example,DIRECT", "DomainSuffix,example.org,Proxy",
                                        "Domain,last.example,Proxy", "Match,,Proxy"}));
    auto stored = rules::get_custom_rules();
    ASSERT_EQ(stored.index(), 0u);
    EXPECT_EQ(std::get<0>(stored), custom);
    // The file is compared as text, so the two-space indent and the order of the keys are fixed as
    // well.
    EXPECT_EQ(read_text(data_dir() / "custom_rules.json"),
              "{\n  \"prepend\": [\n    \"DOMAIN-SUFFIX,first.example,DIRECT\"\n  ],\n  \"append\": [\n"
              "    \"DOMAIN,last.example,Proxy\"\n  ],\n  \"delete\": [\n    \"10.0.0.0/8\"\n  ]\n}");

    ASSERT_FALSE(rules::reset_custom_rules().has_value());
    EXPECT_FALSE(fs::exists(data_dir() / "custom_rules.json"));
    EXPECT_EQ(core_rules(), before);

    // A hand edit of runtime.yaml reaches the core through reload_config and force_reload_config.
    const fs::path runtime = data_dir() / "runtime.yaml";
    std::string text = read_text(runtime);
    // 13 is the length of "- MATCH,Proxy"; the leading dash ties the search to a list item. The
    // second edit below works on the same string, so it looks for the DIRECT written here and
    // replaces 14 characters.
    text.replace(text.find("- MATCH,Proxy"), 13, "- MATCH,DIRECT");
    write_text(runtime, text);
    ASSERT_TRUE(reload_config(false).ok());
    EXPECT_EQ(core_rules().back(), "Match,,DIRECT");
    text.replace(text.find("- MATCH,DIRECT"), 14, "- MATCH,hk");
    write_text(runtime, text);
    ASSERT_TRUE(reload_config(true).ok());
    EXPECT_EQ(core_rules().back(), "Match,,hk");

    auto stats = rules::get_rule_stats();
    ASSERT_EQ(stats.index(), 0u);
    // Three again: the custom rules are gone, and the hand edits changed the target of the last
    // rule without adding one.
    EXPECT_EQ(std::get<0>(stats)["total"], 3);
    EXPECT_EQ(std::get<0>(stats)["byType"]["Match"], 1);
}

TEST_F(CoreCommands, FastestNodeFollowsTheUrlTestGroup) {
    EXPECT_FALSE(get_fastest_node()->has_value());  // not running: no request
    write_subscription();
    ASSERT_EQ(start_core(app, state).index(), 0u);
    auto fastest = get_fastest_node();
    ASSERT_TRUE(fastest.ok());
    ASSERT_TRUE(fastest->has_value());
    EXPECT_EQ((*fastest)->group, "Auto");
    EXPECT_EQ((*fastest)->name, "jp");
    // The first * opens the result and the second the optional inside it. The text fixes the order
    // of the keys as well as their values.
    EXPECT_EQ(nlohmann::ordered_json(**fastest).dump(), R"({"name":"jp","delay":20,"group":"Auto"})");
}

TEST_F(CoreCommands, NotRunningObserversAnswerWithoutFailing) {
    // Points the client at a port where nothing should listen, so that no controller left at an
    // earlier address can answer.
    CORE_MANAGER().set_api_config("http://127.0.0.1:" + std::to_string(free_port()), std::nullopt);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_api_ready(0));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    EXPECT_FALSE(get_core_version().has_value());
    EXPECT_FALSE(check_core_alive());
    EXPECT_FALSE(get_core_status().running);
    auto r = rules::get_rules();
    ASSERT_EQ(r.index(), 1u);
    // The observers above answer with false or nothing, but reading the rules has to report an
    // error, here as JSON text with a code.
    EXPECT_EQ(nlohmann::json::parse(std::get<1>(r))["code"], "E3003");
    // stop_core with nothing running still clears the flag and announces "not running".
    state.is_connected.set(true);
    auto s = stop_core(app, state);
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(state.is_connected.get());
    ASSERT_EQ(app.taken().size(), 1u);
    EXPECT_EQ(app.taken()[0].second["coreRunning"], false);
}

TEST_F(CoreCommands, ConfigurationInfoReportsTheFiles) {
    // Asks anew on each call, so every check sees the files written just before it.
    auto info = [] { return std::get<0>(rules::get_current_config_info()); };
    EXPECT_EQ(
        info().dump(),
        R"({"activeConfig":"none","usingRuntime":false,"hasSubscription":false,"hasCustomRules":false})");
    write_text(data_dir() / "sub.yaml", "rules: []\n");
    EXPECT_EQ(info()["activeConfig"], (data_dir() / "sub.yaml").string());
    EXPECT_EQ(info()["hasSubscription"], true);
    // sub.yaml is still there, so this shows that runtime.yaml wins when both exist.
    write_text(data_dir() / "runtime.yaml", "rules: []\n");
    // An empty object is enough: the flag is set although the file holds no rule.
    write_text(data_dir() / "custom_rules.json", "{}");
    EXPECT_EQ(info()["activeConfig"], (data_dir() / "runtime.yaml").string());
    EXPECT_EQ(info()["usingRuntime"], true);
    EXPECT_EQ(info()["hasCustomRules"], true);
}

TEST_F(CoreCommands, ConfigContentAddsControllerAndDnsAndPointsTheClients) {
    EXPECT_FALSE(get_config_content().ok);
    EXPECT_EQ(get_config_content().text, "Config file not found");
    // There is no external-controller here and DNS is switched off on port 53. The text returned
    // has the default controller, DNS switched on and port 1053 in its place.
    write_text(data_dir() / "runtime.yaml",
               "mode: rule\nsecret: '  x  '\ndns:\n  enable: false\n  listen: 0.0.0.0:53\n");
    auto text = get_config_content();
    ASSERT_TRUE(text.ok);
    auto doc = utils::yaml::parse(text.text);
    EXPECT_EQ(doc->find("external-controller")->text(), "127.0.0.1:9090");
    EXPECT_EQ(doc->find("dns")->find("listen")->text(), "0.0.0.0:1053");
    EXPECT_EQ(doc->find("dns")->find("enable")->as_bool(), true);
    // Reading the content also sets the manager's client. The blanks around the secret are kept,
    // while a secret of blanks alone counts as none in the table below.
    EXPECT_EQ(CORE_MANAGER().api().secret(), "  x  ");

    struct Row {
        const char* yaml;
        const char* url;
        std::optional<std::string> secret;
    };
    const Row rows_[] = {
        {"external-controller: ' :9091 '", "http://127.0.0.1:9091", std::nullopt},
        {"external-controller: 0.0.0.0:9092\nsecret: '   '", "http://127.0.0.1:9092", std::nullopt},
        {"external-controller: https://ctl.example/", "https://ctl.example/", std::nullopt},
        {"external-controller: myhost", "http://myhost", std::nullopt},
        {"external-controller: 9093", "http://127.0.0.1:9090", std::nullopt},
        {"- a list", "http://127.0.0.1:9090", std::nullopt},
    };
    for (const auto& r : rows_) {
        SCOPED_TRACE(r.yaml);
        auto [url, secret] = sync_api_config_from_yaml(*utils::yaml::parse(r.yaml));
        EXPECT_EQ(url, r.url);
        EXPECT_EQ(secret, r.secret);
    }
}

}  // namespace
}  // namespace corvessa::commands::core
