// The 14 phone-platform commands through the application's real command table, and the 27
// commands of the `vpn` plugin through its handler: each answer or rejection with the log
// lines it leaves (none when the arguments are refused).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "platform/runtime.h"
#include "state/app_state.h"
#include "unit/lib/fake_app.h"
#include "unit/pairing/log_lines.h"
#include "vpn_plugin.h"

namespace corvessa {
namespace {

using Json = nlohmann::ordered_json;
using pairing_testing::LogLines;

// A default-constructed Answer means that no reply came: the name was not taken or the wait ran
// out. The value uses ordered JSON, so its dump keeps the key order that the tables compare.
struct Answer {
    bool answered = false;
    bool ok = false;
    Json value;
};

// Turns the callback style of the dispatcher into a plain call: the reply callback fills a
// promise, and this thread waits on its future. The dispatcher and the fake app are built on the
// first call and shared by later ones, while each call gets an AppState of its own, so no state
// held there passes from one table row to the next.
Answer call_app(std::string_view name, const std::string& payload) {
    static const lib::Dispatcher d(lib::command_table(), platform::runtime::spawn);
    static testing::FakeApp app;
    // Shared ownership serves two needs. The callback can be copied although a promise cannot, and
    // the promise stays alive if the reply arrives after this function has given up waiting.
    auto promise = std::make_shared<std::promise<commands::Reply>>();
    auto fut = promise->get_future();
    const bool handled = d.dispatch(name, Json::parse(payload), false, std::make_shared<state::AppState>(),
                                    app, [promise](commands::Reply r) { promise->set_value(std::move(r)); });
    // The order of the test matters: when the name was not handled there is nothing to wait for,
    // and the five seconds are not spent.
    if (!handled || fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {};
    auto r = fut.get();
    return {true, r.ok, std::move(r.value)};
}

// One plugin serves all tests. A local static is initialised once even when several threads arrive
// together, which the concurrent test relies on.
const vpn_plugin::Plugin& plugin() {
    static const vpn_plugin::Plugin p = vpn_plugin::init(platform::runtime::spawn);
    return p;
}

// Same promise and future bridge as call_app, but for the plugin's handler, which reports success
// and value as two arguments. With raw set, the payload is ignored and never parsed, so callers
// may pass an empty string, which would not be valid JSON.
Answer call_plugin(std::string_view name, const std::string& payload, bool raw = false) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto fut = promise->get_future();
    const bool taken =
        plugin().handle(name, raw ? Json() : Json::parse(payload), raw, [promise](bool ok, Json v) {
            // A promise takes one value; a second reply to the same call would make set_value
            // throw, so the handler has to answer exactly once.
            promise->set_value({true, ok, std::move(v)});
        });
    if (!taken || fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {};
    return fut.get();
}

// expect: for an answer its JSON text; for a 3003 refusal "E3003:" and the carried text; for a
// plugin refusal the JSON string; for an argument error "ARG:" and a fragment of it.
struct Case {
    const char* name;
    std::string payload;
    // Whether the command succeeds; a stub that refuses and an argument error both have false
    // here, and expect tells them apart.
    bool ok;
    std::string expect;
    // The exact lines in order, each as "LEVEL target: message". An empty list requires that no
    // line was written, not that lines are ignored.
    std::vector<std::string> log;
};

// This returns void because a failed ASSERT returns from the function it stands in. It therefore
// leaves check alone, and the caller's loop goes on with the next row. The LogLines object must
// have been made before the call that gave the answer, or the command's lines would go elsewhere.
void check(const Case& c, const Answer& a, const LogLines& logs) {
    // Adds the command and payload to each failure message below, since all rows fail on the same
    // source lines.
    SCOPED_TRACE(std::string(c.name) + " " + c.payload);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.ok, c.ok) << a.value.dump();
    // rfind with position 0 can match only at the start, so this is a prefix test and does not
    // search the rest of the text.
    if (c.expect.rfind("E3003:", 0) == 0) {
        ASSERT_TRUE(a.value.is_string());
        // The refusal is JSON inside a JSON string: the value is a string, and its content has to
        // be parsed a second time to reach code, category and message.
        auto err = Json::parse(a.value.get<std::string>());
        EXPECT_EQ(err["code"], "E3003");
        EXPECT_EQ(err["category"], "runtime");
        // Six is the length of the "E3003:" marker, which belongs to the table and not to the
        // message.
        const std::string carried = c.expect.substr(6);
        const std::string message = err["message"];
        // Only the end of the message is compared, so the wording before the last separator is
        // free. For "VPN service is only available on mobile platforms", 49 characters, the last
        // 51 are taken, the two extra being the colon and the space.
        EXPECT_EQ(message.substr(message.size() - carried.size() - 2), ": " + carried) << message;
    } else if (c.expect.rfind("ARG:", 0) == 0) {
        ASSERT_TRUE(a.value.is_string());
        // The marker "ARG:" is four characters long; what follows may stand anywhere in the error
        // text, so a row names just the key or the variant that matters.
        EXPECT_NE(a.value.get<std::string>().find(c.expect.substr(4)), std::string::npos) << a.value;
    } else {
        // Whole texts are compared, so key order counts. A plugin refusal is a JSON string, and
        // its dump carries quotation marks, which is why the expected texts include them.
        EXPECT_EQ(a.value.dump(), c.expect);
    }
    // The files are read once, without waiting, so a command has to have its line written by the
    // time its reply arrives.
    EXPECT_EQ(logs.summary(), c.log);
}

TEST(MobileCommands, AnswersRefusalsAndLogLines) {
    const std::string M = "INFO corvessa_lib::commands::mobile: ";
    // A rule that is accepted though it has an unknown key and lacks interfaceType and
    // description. The quotation marks in the network name test the escaping in the log line,
    // where the name appears as "home \"5G\"".
    const std::string rule_ok =
        R"({"action":"evaluateconnection","ssidMatch":["home \"5G\""],"dnsSearchDomainMatch":[],)"
        R"("dnsServerAddressMatch":["10.0.0.1"],"extra":1})";
    // Arguments are converted before the command body runs, so an "ARG:" row has an empty log even
    // for commands that log first thing. The on-demand rows separate optional from required keys:
    // interfaceType may be missing and is logged as None, while a missing ssidMatch is refused.
    // The action must be spelled in lower case, so "connect" passes where "Connect" is an unknown
    // variant.
    const std::vector<Case> cases = {
        {"start_vpn_service",
         "{}",
         false,
         "E3003:VPN service is only available on mobile platforms",
         {M + "Starting VPN service..."}},
        {"stop_vpn_service",
         R"({"x":1})",
         false,
         "E3003:VPN service is only available on mobile platforms",
         {M + "Stopping VPN service..."}},
        {"get_vpn_status",
         "{}",
         true,
         R"({"status":"unsupported","currentNode":null,"uploadBytes":0,"downloadBytes":0,"connectedAt":null,"lastError":null})",
         {}},
        {"get_installed_apps", "{}", true, "[]", {}},
        {"get_installed_apps", R"({"includeSystem":true})", true, "[]", {}},
        {"get_installed_apps", R"({"includeSystem":"yes"})", false, "ARG:\"includeSystem\"", {}},
        {"set_allowed_apps",
         R"({"apps":["a.b","c\\d"]})",
         false,
         "E3003:Per-app proxy is only available on Android",
         {M + R"(Setting allowed apps: ["a.b", "c\\d"])"}},
        {"set_allowed_apps", R"({})", false, "ARG:misses the required key \"apps\"", {}},
        {"set_disallowed_apps",
         R"({"apps":[]})",
         false,
         "E3003:Per-app proxy is only available on Android",
         {M + "Setting disallowed apps: []"}},
        {"set_disallowed_apps", R"({"apps":"a.b"})", false, "ARG:\"apps\"", {}},
        {"set_per_app_proxy_config",
         R"({"config":{"enabled":true,"bypassMode":false,"apps":["x"]}})",
         false,
         "E3003:Per-app proxy is only available on Android",
         {M +
          R"(Setting per-app proxy config: PerAppProxyConfig { enabled: true, bypass_mode: false, apps: ["x"] })"}},
        {"set_per_app_proxy_config",
         R"({"config":{"enabled":true,"apps":["x"]}})",
         false,
         "ARG:bypassMode",
         {}},
        {"get_per_app_proxy_config", "{}", true, R"({"enabled":false,"bypassMode":false,"apps":[]})", {}},
        {"set_on_demand_rules",
         R"({"config":{"enabled":true,"rules":[)" + rule_ok + "]}}",
         false,
         "E3003:On-Demand VPN is only available on iOS",
         {M +
          "Setting On-Demand rules: OnDemandConfig { enabled: true, rules: [OnDemandRule { action: "
          "EvaluateConnection, interface_type: None, ssid_match: [\"home \\\"5G\\\"\"], "
          "dns_search_domain_match: [], dns_server_address_match: [\"10.0.0.1\"], description: None }] }"}},
        {"set_on_demand_rules",
         R"({"config":{"enabled":false,"rules":[{"action":"ignore","interfaceType":"wifi","ssidMatch":[],)"
         R"("dnsSearchDomainMatch":[],"dnsServerAddressMatch":[],"description":null}]}})",
         false,
         "E3003:On-Demand VPN is only available on iOS",
         {M +
          "Setting On-Demand rules: OnDemandConfig { enabled: false, rules: [OnDemandRule { action: Ignore, "
          "interface_type: Some(\"wifi\"), ssid_match: [], dns_search_domain_match: [], "
          "dns_server_address_match: [], description: None }] }"}},
        {"set_on_demand_rules",
         R"({"config":{"enabled":true,"rules":[{"action":"Connect","ssidMatch":[],"dnsSearchDomainMatch":[],"dnsServerAddressMatch":[]}]}})",
         false,
         "ARG:unknown variant `Connect`",
         {}},
        {"set_on_demand_rules",
         R"({"config":{"enabled":true,"rules":[{"action":"connect","dnsSearchDomainMatch":[],"dnsServerAddressMatch":[]}]}})",
         false,
         "ARG:ssidMatch",
         {}},
        {"get_on_demand_rules", "{}", true, R"({"enabled":false,"rules":[]})", {}},
        {"set_on_demand_enabled",
         R"({"enabled":true})",
         false,
         "E3003:On-Demand VPN is only available on iOS",
         {M + "Setting On-Demand enabled: true"}},
        {"set_on_demand_enabled", R"({"enabled":null})", false, "ARG:\"enabled\"", {}},
        {"get_battery_status",
         "{}",
         true,
         R"({"level":100,"isCharging":false,"isLowPowerMode":false,"isIgnoringBatteryOptimization":false})",
         {}},
        {"request_battery_optimization_exemption", "{}", true, "true", {}},
        {"get_mobile_platform_info",
         "{}",
         true,
         R"({"platform":"desktop","osName":"linux","osVersion":"","deviceModel":null,"manufacturer":null,)"
         R"("isTablet":false,"isTv":false,"sdkVersion":null,"supportsVpn":false,"supportsPerAppProxy":false,)"
         R"("supportsOnDemand":false})",
         {}},
    };
    for (const auto& c : cases) {
        // A fresh log directory for each row, made before the call and removed at the end of the
        // iteration, so a row sees no lines from the one before it.
        LogLines logs;
        check(c, call_app(c.name, c.payload), logs);
    }
}

TEST(VpnPlugin, CommandsAnswerAsDesktopStubs) {
    const std::string I = "INFO vpn_plugin: ";
    auto inv = [&](const char* n) { return I + n + " command invoked (desktop stub)"; };
    // The inner quotation marks are part of the value, because check compares with the dumped JSON
    // string.
    const std::string vpn_only = R"("E2002: VPN service only available on Android")";
    const std::string per_app = R"("E2002: Per-app proxy only available on Android")";
    // The argument rows mark the borders of each type. A timeout must be a whole number in the
    // signed 32-bit range: -2147483648 is taken, while 2147483648, one above the maximum, is
    // refused, as is 1.5. Null passes for optional arguments such as concurrency and title. For
    // settings the key itself is required but may hold null, so {"settings":null} reaches the stub
    // and {} does not.
    const std::vector<Case> cases = {
        {"startVpn", "{}", false, vpn_only, {inv("startVpn")}},
        {"stopVpn", "{}", false, vpn_only, {inv("stopVpn")}},
        {"toggleVpn", "{}", false, vpn_only, {inv("toggleVpn")}},
        // The six queries log at debug, which the default filter leaves out even at level debug.
        {"getVpnStatus",
         "{}",
         true,
         R"({"running":false,"status":"unsupported","uploadBytes":0,"downloadBytes":0,"lastError":"VPN not supported on this platform"})",
         {}},
        {"checkVpnPermission", "{}", true, "true", {}},
        {"requestVpnPermission",
         "{}",
         true,
         R"({"granted":true,"pending":false})",
         {inv("requestVpnPermission")}},
        {"checkBatteryOptimization", "{}", true, "true", {}},
        {"requestBatteryOptimization",
         "{}",
         true,
         R"({"success":true,"message":"Battery optimization not applicable on desktop"})",
         {inv("requestBatteryOptimization")}},
        {"getPlatformInfo",
         "{}",
         true,
         R"({"isTablet":false,"isTv":false,"osName":"linux","osVersion":"unknown","platformType":"desktop"})",
         {}},
        {"getInstalledApps", "{}", true, R"({"apps":[]})", {inv("getInstalledApps")}},
        {"getAccessControlSettings",
         "{}",
         true,
         R"({"mode":"accept_all","packages":[]})",
         {inv("getAccessControlSettings")}},
        {"setAccessControlMode", R"({"mode":"proxy"})", false, per_app, {inv("setAccessControlMode")}},
        {"setAccessControlMode",
         R"({})",
         false,
         "ARG:\"mode\" for command plugin:vpn|setAccessControlMode",
         {}},
        {"setAccessControlPackages",
         R"({"packages":["a"]})",
         false,
         per_app,
         {inv("setAccessControlPackages")}},
        {"setAccessControlPackages", R"({"packages":"a"})", false, "ARG:\"packages\"", {}},
        {"getServiceSettings",
         "{}",
         true,
         R"({"accessControlMode":"accept_all","accessControlPackages":[],"allowBypass":true,"allowIpv6":false,)"
         R"("autoConnect":false,"bypassPrivateNetwork":true,"dnsHijacking":false,"dynamicNotification":true,)"
         R"("tunStackMode":"gvisor"})",
         {inv("getServiceSettings")}},
        {"updateServiceSettings",
         R"({"settings":null})",
         false,
         R"("E2002: Service settings only available on Android")",
         {inv("updateServiceSettings")}},
        {"updateServiceSettings", R"({})", false, "ARG:\"settings\"", {}},
        {"getProxyMode", "{}", true, R"({"mode":"rule"})", {}},
        {"setProxyMode",
         R"({"mode":"global"})",
         false,
         R"("E2002: setProxyMode only available on Android")",
         {inv("setProxyMode")}},
        {"setConfig",
         R"({"content":""})",
         false,
         R"("E2002: setConfig only available on Android")",
         {inv("setConfig")}},
        {"setConfig", R"({})", false, "ARG:\"content\"", {}},
        {"setConfig", R"({"content":5})", false, "ARG:\"content\"", {}},
        {"checkNotificationPermission", "{}", true, "true", {}},
        {"openNotificationSettings",
         "{}",
         true,
         R"({"success":true,"message":"Notification settings not applicable on desktop"})",
         {inv("openNotificationSettings")}},
        {"testNodeDelay",
         R"({"name":"HK 01","timeout":5000})",
         true,
         R"({"delay":-1,"name":""})",
         {inv("testNodeDelay")}},
        {"testNodeDelay", R"({"name":"HK 01","timeout":2147483648})", false, "ARG:\"timeout\"", {}},
        {"testNodeDelay", R"({"name":"HK 01","timeout":1.5})", false, "ARG:\"timeout\"", {}},
        {"testAllNodesDelay",
         "{}",
         true,
         R"({"failedCount":0,"results":[],"successCount":0})",
         {inv("testAllNodesDelay")}},
        {"testAllNodesDelay",
         R"({"timeout":-2147483648,"concurrency":null})",
         true,
         R"({"failedCount":0,"results":[],"successCount":0})",
         {inv("testAllNodesDelay")}},
        {"testAllNodesDelay", R"({"timeout":99999999999})", false, "ARG:\"timeout\"", {}},
        {"getProxiesInfo", "{}", true, R"({"proxies":"[]"})", {inv("getProxiesInfo")}},
        {"initCore",
         "{}",
         true,
         R"({"message":"Desktop does not require initCore","success":true})",
         {inv("initCore")}},
        {"reloadConfig", "{}", true, R"({"success":true})", {inv("reloadConfig")}},
        {"shareFile",
         R"({"path":"/tmp/a.zip"})",
         false,
         R"("E2002: Share file only available on Android")",
         {inv("shareFile")}},
        {"shareFile",
         R"({"path":"/tmp/a.zip","title":null})",
         false,
         R"("E2002: Share file only available on Android")",
         {inv("shareFile")}},
        {"shareFile", R"({"path":"/tmp/a.zip","title":3})", false, "ARG:\"title\"", {}},
        {"shareFile", R"({"title":"x"})", false, "ARG:\"path\"", {}},
        {"openFileInExplorer",
         R"({"path":"/tmp"})",
         false,
         R"("E2002: openFileInExplorer only available on Android")",
         {inv("openFileInExplorer")}},
    };
    // A set, because several commands have more than one row and each name should count once.
    std::set<std::string> covered;
    for (const auto& c : cases) {
        LogLines logs;
        check(c, call_plugin(c.name, c.payload), logs);
        covered.insert(c.name);
    }
    // The number is written out on purpose in both checks: a command added to the plugin fails
    // here until the table has a row for it and both counts are raised.
    EXPECT_EQ(covered.size(), 27u);
    EXPECT_EQ(vpn_plugin::command_names().size(), 27u);
    // Equal counts alone could hide a name that was swapped for another, so each name the plugin
    // lists is looked up too.
    for (auto n : vpn_plugin::command_names()) EXPECT_TRUE(covered.count(std::string(n))) << n;
}

// The names are near misses: wrong case, one letter short, a trailing space, snake case, the full
// name with its plugin prefix, and nothing at all. The handler must report each as not taken and
// leave the reply callback alone, so that exactly one side is responsible for answering.
TEST(VpnPlugin, OnlyExactNamesAreTakenAndNothingIsLogged) {
    LogLines logs;
    for (auto name : {"startvpn", "StartVpn", "startVp", "startVpn ", "start_vpn", "get_vpn_status",
                      "plugin:vpn|startVpn", ""}) {
        bool replied = false;
        EXPECT_FALSE(plugin().handle(name, Json::object(), false, [&](bool, Json) { replied = true; }))
            << name;
        EXPECT_FALSE(replied);
    }
    // There is no reply to wait for, so the pause gives a task that was wrongly started some time
    // to write its line before the log is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(logs.summary().empty());
}

// A raw body matters only to commands that read arguments: startVpn gives its usual refusal, while
// setConfig needs content and rejects the body itself.
TEST(VpnPlugin, RawBodiesAreRefusedOnlyWhereThereAreArguments) {
    LogLines logs;
    auto a = call_plugin("startVpn", "", true);
    // Compared as a JSON value and not as dumped text, so the expected string has no quotation
    // marks of its own here.
    EXPECT_EQ(a.value, Json("E2002: VPN service only available on Android"));
    auto b = call_plugin("setConfig", "", true);
    EXPECT_FALSE(b.ok);
    EXPECT_NE(b.value.get<std::string>().find("raw bytes"), std::string::npos);
}

// getServiceSettings suits this test because each call writes one info line. At the configured
// level of error those lines must still appear, so 32 calls leave 32 lines.
TEST(VpnPlugin, InfoLinesPassEvenAtLevelErrorAndConcurrentCallsAgree) {
    LogLines logs(utils::logger::Level::Error);
    std::vector<std::future<Answer>> calls;
    // The async policy asks for a thread per call; with the default policy the library may put the
    // work off until get(), and the calls would then run one after another.
    for (int i = 0; i < 32; ++i)
        calls.push_back(
            std::async(std::launch::async, [] { return call_plugin("getServiceSettings", "{}"); }));
    // A future gives up its value once, so the first answer is kept as the reference text and the
    // loop below starts at index 1.
    const std::string first = calls[0].get().value.dump();
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get().value.dump(), first);
    // Read after every future has been collected, so no call is still running when the lines are
    // counted.
    EXPECT_EQ(logs.summary().size(), 32u);
}

}  // namespace
}  // namespace corvessa
