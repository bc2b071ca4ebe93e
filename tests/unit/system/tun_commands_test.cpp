// The TUN commands: the device road through the process-wide manager (in a namespace of the
// test's own) with get_proxy_status reading it, and the core road of toggle_tun_mode end to end
// against the stand-in core (settings file, runtime.yaml, forced reload, one event).
#include <gtest/gtest.h>

#include "commands/system/proxy.h"
#include "commands/system/tun.h"
#include "config/settings.h"
#include "state/app_state.h"
#include "system/tun.h"
#include "unit/system/system_test_support.h"
#include "unit/system/tun_test_support.h"
#include "utils/http.h"
#include "utils/yaml.h"

namespace corvessa::system_test {
namespace {

namespace cmd = corvessa::commands;
namespace tuncmd = corvessa::commands::system::tun;
namespace device = corvessa::system::tun;
using core_test::CannedServer;
using core_test::read_text;
using tun_test::privileges_of;
using tun_test::TestNetns;

// Runs a row of the area the way the dispatcher does; an argument error comes back as a rejection.
cmd::Reply call(platform::AppHandle& app, std::string_view name, const char* payload = "{}") {
    // Both are built on the first call and then shared by the tests in this program that use
    // call(), so whatever a command keeps in `state` is still there in the next test.
    static const auto table = tuncmd::rows();
    static state::AppState state;
    for (const auto& row : table) {
        if (row.name != name) continue;
        cmd::Args args(std::string(name), cmd::Json::parse(payload));
        cmd::Call c{name, args, state, app};
        try {
            // An argument error becomes a plain message string, while a command that fails on its
            // own returns a string holding JSON text. error_of() parses the second kind, so it
            // does not fit argument errors.
            return row.body(c);
        } catch (const cmd::ArgumentError& e) {
            return cmd::Reply::reject(cmd::Json(e.message));
        }
    }
    ADD_FAILURE() << "no row " << name;
    return cmd::Reply::reject(cmd::Json("no row"));
}

// The EXPECT does not stop the function: for a reply that succeeded with a boolean,
// get<std::string>() then throws, which also fails the test.
nlohmann::json error_of(const cmd::Reply& r) {
    EXPECT_FALSE(r.ok);
    return nlohmann::json::parse(r.value.get<std::string>());
}

// --- device road ---

class TunDeviceCommands : public SystemHomeTest {
protected:
    void SetUp() override {
        SystemHomeTest::SetUp();
        // May skip the test after the application home is already set up. TearDown runs all the
        // same, hence its check of ns.usable() and the unconditional SystemHomeTest::TearDown().
        REQUIRE_TEST_NETNS(ns);
        device::TUN_MANAGER()->set_hooks_for_testing(ns.hooks(privileges_of(0, 0)));
    }
    void TearDown() override {
        if (ns.usable()) {
            // The disable has to run while the hooks still lead into the namespace. The manager is
            // process-wide and outlives `ns`, so afterwards its ip program is replaced by a path
            // that does not exist.
            device::TUN_MANAGER()->disable();
            // Nothing may reach the machine's own interfaces once the namespace is gone.
            auto safe = ns.hooks(privileges_of(0, 0));
            safe.ip = {"/nonexistent/ip"};
            device::TUN_MANAGER()->set_hooks_for_testing(safe);
        }
        SystemHomeTest::TearDown();
    }
    TestNetns ns;
};

TEST_F(TunDeviceCommands, EnableDisableAndStatusThroughTheManager) {
    LogCapture log;
    // Answered before any enable in this namespace: a teardown with nothing to remove.
    auto off = call(app, "disable_tun_mode");
    ASSERT_TRUE(off.ok);
    ASSERT_TRUE(off.value.is_object());
    // Checks the order of the keys as well: sorted by name, "nanos" would come first.
    EXPECT_EQ(off.value.begin().key(), "secs");
    EXPECT_TRUE(off.value.contains("nanos"));
    EXPECT_LT(off.value["nanos"].get<std::uint64_t>(), 1'000'000'000u);
    EXPECT_EQ(call(app, "get_tun_status").value, cmd::Json(false));

    for (int i = 0; i < 2; ++i) {  // twice in a row: both answer null
        auto on = call(app, "enable_tun_mode");
        ASSERT_TRUE(on.ok) << on.value.dump();
        EXPECT_EQ(on.value, cmd::Json(nullptr));
    }
    EXPECT_EQ(call(app, "get_tun_status").value, cmd::Json(true));
    EXPECT_TRUE(ns.has_device("utun"));
    // has() compares whole messages, so the manager's own line "TUN mode enabled successfully"
    // would not satisfy this.
    EXPECT_TRUE(log.has("TUN mode enabled"));

    // The proxy status reads the same manager (desktop tools kept out of reach); building the
    // area's rows is what wires it.
    (void)tuncmd::rows();
    {
        // PATH names a directory that is not created, so a lookup of the desktop tools by name
        // finds nothing.
        ScopedEnv no_tools("PATH", (root / "no-tools").c_str());
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
        EXPECT_TRUE(cmd::system::proxy::get_proxy_status().tun_enabled);
    }

    ASSERT_TRUE(call(app, "disable_tun_mode").ok);
    EXPECT_EQ(call(app, "get_tun_status").value, cmd::Json(false));
    EXPECT_FALSE(ns.has_device("utun"));
    // The command and the manager each log both lines.
    EXPECT_EQ(log.count("Disabling TUN mode..."), 4);
}

TEST_F(TunDeviceCommands, RefusedElevationArrivesAsInternalError) {
    // Real uid 1000 with no effective capability, so the manager has to ask for elevation. It
    // reports the refusal with code 2001; the command passes it on as E3003 in the runtime
    // category.
    auto hooks = ns.hooks(privileges_of(1000, 0));  // second elevation try exits 1
    device::TUN_MANAGER()->set_hooks_for_testing(hooks);
    auto e = error_of(call(app, "enable_tun_mode"));
    EXPECT_EQ(e["code"], "E3003");
    EXPECT_EQ(e["category"], "runtime");
    EXPECT_EQ(call(app, "get_tun_status").value, cmd::Json(false));
    EXPECT_FALSE(ns.has_device("utun"));
}

TEST(TunDurationJson, SecondsAndTheRestInNanoseconds) {
    using namespace std::chrono_literals;
    // 1250 ms is one whole second plus 250 ms, and those 250 ms are 250,000,000 ns. Comparing the
    // dumped text also fixes the order of the keys.
    EXPECT_EQ(tuncmd::duration_json(1250ms).dump(), R"({"secs":1,"nanos":250000000})");
    EXPECT_EQ(tuncmd::duration_json(0ns).dump(), R"({"secs":0,"nanos":0})");
    EXPECT_EQ(tuncmd::duration_json(3s + 1ns).dump(), R"({"secs":3,"nanos":1})");
}

// --- core road ---

class TunToggle : public SystemHomeTest {
protected:
    void SetUp() override {
        SystemHomeTest::SetUp();
        // The two ports go into both the subscription and the runtime.yaml that start_core writes,
        // so that a core that reloads the rebuilt file keeps the controller address the test asks.
        mixed = free_port();
        controller = free_port();
    }
    fs::path settings_file() const { return root / "config" / "com.core.valdorin" / "settings.yaml"; }
    // `rules` is pasted below the "rules:" key as it is, so each entry needs its two-space indent
    // and its newline. There is deliberately no "tun" section here: one that turns up in
    // runtime.yaml was added by the rebuild.
    void write_subscription(const std::string& rules = "  - MATCH,DIRECT\n") {
        write_text(data_dir() / "sub.yaml",
                   "mixed-port: " + std::to_string(mixed) + "\nexternal-controller: 127.0.0.1:" +
                       std::to_string(controller) + "\nmode: rule\nproxies: []\nrules:\n" + rules);
    }
    bool stored_tun_enable() {
        // Reads the file through a manager of its own, so the answer is what was written to disk.
        // An unreadable file fails an EXPECT and counts as false.
        auto m = config::settings::SettingsManager::create();
        EXPECT_TRUE(m.ok());
        auto s = m->load_from_file(settings_file());
        EXPECT_TRUE(s.ok());
        return s.ok() && s->tun.enable;
    }
    // The runtime.yaml "tun" section as JSON text, or "none".
    std::string runtime_tun() {
        // Gives text such as "enable=true stack=gvisor". A broken file gets a word of its own, so
        // that it can't pass for a missing section, and a missing stack shows as "?".
        auto doc = utils::yaml::parse(read_text(data_dir() / "runtime.yaml"));
        if (!doc.ok()) return "unparsable";
        const utils::yaml::Node* tun = doc->find("tun");
        if (tun == nullptr) return "none";
        auto enable = tun->find("enable");
        auto stack = tun->find("stack");
        return std::string("enable=") +
               (enable && enable->as_bool() == std::optional<bool>(true) ? "true" : "false") +
               " stack=" + (stack ? stack->as_string().value_or("?") : "?");
    }
    std::vector<std::pair<std::string, nlohmann::ordered_json>> tun_events() {
        std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
        for (auto& e : app.taken())
            if (e.first == "tun-status-changed") out.push_back(e);
        return out;
    }
    // What the stand-in core's controller reports for "tun".enable.
    std::optional<bool> core_tun_enabled() {
        // No value means that the controller gave no usable answer, which is kept apart from
        // false, where the core answered that TUN is off.
        utils::http::Client client;
        auto r = client.get("http://127.0.0.1:" + std::to_string(controller) + "/configs",
                            std::chrono::milliseconds(3000));
        if (!r.ok() || !r.value().success()) return std::nullopt;
        auto j = nlohmann::json::parse(r.value().body, nullptr, false);
        if (!j.is_object() || !j.contains("tun")) return std::nullopt;
        return j["tun"].value("enable", false);
    }

    std::uint16_t mixed = 0;
    std::uint16_t controller = 0;
};

TEST_F(TunToggle, CoreStoppedStoresRebuildsAndAnnouncesWithoutAskingTheController) {
    // Would answer 204 to a reload, so a request sent by mistake would not fail the command; the
    // check that requests() is empty is what shows it.
    CannedServer controller_stub(204, "No Content", "");
    core::manager::CORE_MANAGER().set_api_config(controller_stub.url(), std::nullopt);
    write_subscription();
    const bool device_before = tuncmd::get_tun_status();

    auto r = call(app, "toggle_tun_mode", R"({"enable":true})");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, cmd::Json(true));
    EXPECT_TRUE(stored_tun_enable());
    EXPECT_EQ(runtime_tun(), "enable=true stack=gvisor");
    EXPECT_TRUE(controller_stub.requests().empty());
    auto events = tun_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second.dump(), R"({"enabled":true})");

    r = call(app, "toggle_tun_mode", R"({"enable":false})");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, cmd::Json(false));
    EXPECT_FALSE(stored_tun_enable());
    // Turning TUN off takes the whole section out of runtime.yaml; it is not left behind with
    // enable=false.
    EXPECT_EQ(runtime_tun(), "none");
    events = tun_events();
    // taken() does not empty the list, so the first event is still at index 0 and the new one is
    // at index 1.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].second.dump(), R"({"enabled":false})");

    // The core road never touches the device manager.
    EXPECT_EQ(tuncmd::get_tun_status(), device_before);
}

// Records whether the core had reloaded (its controller reports TUN on) when the event went out.
class ProbingApp : public RecordingApp {
public:
    std::function<std::optional<bool>()> probe;
    std::vector<std::optional<bool>> seen_at_emit;
    // Probes before recording and inside the emit call itself, so the answer is the core's state
    // at the moment of the event. With no probe set it behaves like RecordingApp.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        if (event == "tun-status-changed" && probe) seen_at_emit.push_back(probe());
        RecordingApp::emit(event, payload);
    }
};

TEST_F(TunToggle, CoreRunningReloadsWithForceBeforeTheEvent) {
    LogCapture log;
    write_subscription();
    start_core(mixed, controller);
    // An empty optional is not equal to false, so this also fails when the controller does not
    // answer.
    ASSERT_EQ(core_tun_enabled(), false);

    // Commands announce through the handle they are called with, so the events land here and not
    // in the fixture's `app`.
    ProbingApp probing;
    probing.probe = [this] { return core_tun_enabled(); };
    for (int round = 0; round < 2; ++round) {  // asking for the stored state again repeats every step
        auto r = call(probing, "toggle_tun_mode", R"({"enable":true})");
        ASSERT_TRUE(r.ok) << r.value.dump();
    }
    // One probe per round, both true: the core had taken over the new configuration before each
    // event went out. An event sent ahead of the reload would put false in the first place.
    EXPECT_EQ(probing.seen_at_emit, (std::vector<std::optional<bool>>{true, true}));
    EXPECT_EQ(probing.taken().size(), 2u);
    EXPECT_EQ(runtime_tun(), "enable=true stack=gvisor");
    EXPECT_EQ(log.count("Mihomo config reloaded with TUN=true"), 2);
    // The stand-in's own log line for a forced reload.
    EXPECT_TRUE(eventually([&] {
        // Searches for a fragment, as the line may carry other text around it, and polls because
        // output from another process can reach the log after the command has returned.
        long n = 0;
        for (const auto& m : log.messages())
            n += m.find("Configuration reloaded (force)") != std::string::npos;
        return n == 2;
    }));

    ASSERT_TRUE(call(probing, "toggle_tun_mode", R"({"enable":false})").ok);
    EXPECT_EQ(probing.seen_at_emit.back(), false);
}

TEST_F(TunToggle, WithoutASubscriptionTheSettingStaysButNothingIsAnnounced) {
    LogCapture log;
    auto e = error_of(call(app, "toggle_tun_mode", R"({"enable":true})"));
    EXPECT_EQ(e["code"], "E3003");
    EXPECT_NE(e["message"].get<std::string>().find("生成运行时配置失败: "), std::string::npos);
    EXPECT_NE(e["message"].get<std::string>().find("Subscription config not found"), std::string::npos);
    // The setting is written before the runtime configuration is built and is not rolled back when
    // that step fails.
    EXPECT_TRUE(stored_tun_enable());
    EXPECT_TRUE(tun_events().empty());
    EXPECT_FALSE(log.has("TUN mode toggled to: true"));
}

TEST_F(TunToggle, ARejectedReloadFailsAfterStoringAndRebuilding) {
    // The running core accepts nothing: every reload is refused.
    CannedServer refusing(400, "Bad Request", R"({"message":"proxy Nowhere not found"})");
    write_subscription();
    start_core(mixed, controller);
    // Has to follow start_core, which sets the address of the real controller. The core itself
    // keeps running; just the manager's requests go to the refusing server.
    core::manager::CORE_MANAGER().set_api_config(refusing.url(), std::nullopt);

    auto e = error_of(call(app, "toggle_tun_mode", R"({"enable":true})"));
    EXPECT_EQ(e["code"], "E3003");
    std::vector<core_test::SeenRequest> reloads;
    for (const auto& req : refusing.requests())
        if (req.method != "GET") reloads.push_back(req);  // health checks aside
    // Exactly one request that is not a GET: a refused reload is not tried again.
    ASSERT_EQ(reloads.size(), 1u);
    EXPECT_EQ(reloads[0].method, "PUT");
    EXPECT_EQ(reloads[0].target, "/configs?force=true");
    auto body = nlohmann::json::parse(reloads[0].body);
    EXPECT_EQ(body["path"], (data_dir() / "runtime.yaml").string());
    EXPECT_EQ(body["payload"], "");
    // The steps run in the order setting, runtime.yaml, reload, event. A failure at the reload
    // leaves the first two done and the event unsent.
    EXPECT_TRUE(stored_tun_enable());
    EXPECT_EQ(runtime_tun(), "enable=true stack=gvisor");
    EXPECT_TRUE(tun_events().empty());
}

TEST_F(TunToggle, TheArgumentMustBeABoolean) {
    write_subscription();
    // A missing argument, a string and a number: none is converted to a boolean.
    for (const char* payload : {"{}", R"({"enable":"true"})", R"({"enable":1})"}) {
        auto r = call(app, "toggle_tun_mode", payload);
        EXPECT_FALSE(r.ok) << payload;
        EXPECT_TRUE(r.value.is_string()) << payload;
    }
    // SetUp creates no settings file, so its absence shows that the argument is checked before
    // anything is stored.
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_TRUE(tun_events().empty());
}

}  // namespace
}  // namespace corvessa::system_test
