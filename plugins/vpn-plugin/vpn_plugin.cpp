/*
 * Answers the phone VPN commands with fixed values or refusals taken from one static table. init()
 * returns a Plugin whose handle looks the command up in commands_table() and, on a match, hands
 * run_command to the spawn function; that task decodes the arguments, logs the call and sends the
 * reply. An argument error ends the call before the logging and before the table's answer. The
 * table is built on first use and not changed afterwards, which lets tasks on other threads hold
 * references into it.
 */
#include "vpn_plugin.h"

#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "commands/command.h"
#include "utils/logger.h"

namespace corvessa::vpn_plugin {

namespace {

using utils::logger::Level;

// The plugin's events carry its own target, not one derived from this file's path: a site whose
// file is a bare name logs under that name.
void log_event(Level level, std::string message) {
    namespace d = utils::logger::detail;
    static const d::Site info{"vpn_plugin", 0, Level::Info};
    static const d::Site debug{"vpn_plugin", 0, Level::Debug};
    const d::Site& site = level == Level::Debug ? debug : info;
    if (d::enabled(site)) d::emit(site, std::move(message));
}

// Writes straight to standard error, so the text shows up even before logging is installed, as in
// setup().
void notice(const char* text) {
    std::fprintf(stderr, "[vpn-plugin] %s\n", text);
}

// Selects the check that decode() makes on one argument; a new kind needs its own case there.
enum class Arg { Text, OptText, Texts, AnyValue, OptInt };

struct ArgRule {
    const char* key;
    Arg kind;
};

// One row of the table. The order of `args` matters: decoding stops at the first argument that
// fails, so it decides which error the caller sees.
struct Command {
    std::string_view name;
    Level level;
    std::vector<ArgRule> args;
    bool rejects;
    Json answer;  // the value, or the refusal text when `rejects`
};

// Json is nlohmann's ordered_json, so the members keep the order in which they are written here. A
// repeated key would overwrite the earlier value.
Json obj(std::initializer_list<std::pair<const char*, Json>> members) {
    Json j = Json::object();
    for (const auto& [k, v] : members) j[k] = v;
    return j;
}

Command reject(std::string_view name, std::vector<ArgRule> args, const char* text) {
    return {name, Level::Info, std::move(args), true, Json(text)};
}

Command answer(std::string_view name, Level level, std::vector<ArgRule> args, Json value) {
    return {name, level, std::move(args), false, std::move(value)};
}

// A function-local static is initialised once even when several threads make the first call at the
// same time.
const std::vector<Command>& commands_table() {
    static const std::vector<Command> table = [] {
        const char* vpn_only = "E2002: VPN service only available on Android";
        const char* per_app_only = "E2002: Per-app proxy only available on Android";
        const Level I = Level::Info;
        const Level D = Level::Debug;
        std::vector<Command> t;
        t.push_back(reject("startVpn", {}, vpn_only));
        t.push_back(reject("stopVpn", {}, vpn_only));
        t.push_back(reject("toggleVpn", {}, vpn_only));
        t.push_back(answer("getVpnStatus", D, {},
                           obj({{"running", false},
                                {"status", "unsupported"},
                                {"uploadBytes", 0},
                                {"downloadBytes", 0},
                                {"lastError", "VPN not supported on this platform"}})));
        t.push_back(answer("checkVpnPermission", D, {}, Json(true)));
        t.push_back(answer("requestVpnPermission", I, {}, obj({{"granted", true}, {"pending", false}})));
        t.push_back(answer("checkBatteryOptimization", D, {}, Json(true)));
        t.push_back(
            answer("requestBatteryOptimization", I, {},
                   obj({{"success", true}, {"message", "Battery optimization not applicable on desktop"}})));
        t.push_back(answer("getPlatformInfo", D, {},
                           obj({{"isTablet", false},
                                {"isTv", false},
                                {"osName", "linux"},
                                {"osVersion", "unknown"},
                                {"platformType", "desktop"}})));
        t.push_back(answer("getInstalledApps", I, {}, obj({{"apps", Json::array()}})));
        t.push_back(answer("getAccessControlSettings", I, {},
                           obj({{"mode", "accept_all"}, {"packages", Json::array()}})));
        // Arguments are checked even for a refused command: a `mode` that fails to decode gives
        // the argument error, a valid one the E2002 text.
        t.push_back(reject("setAccessControlMode", {{"mode", Arg::Text}}, per_app_only));
        t.push_back(reject("setAccessControlPackages", {{"packages", Arg::Texts}}, per_app_only));
        t.push_back(answer("getServiceSettings", I, {},
                           obj({{"accessControlMode", "accept_all"},
                                {"accessControlPackages", Json::array()},
                                {"allowBypass", true},
                                {"allowIpv6", false},
                                {"autoConnect", false},
                                {"bypassPrivateNetwork", true},
                                {"dnsHijacking", false},
                                {"dynamicNotification", true},
                                {"tunStackMode", "gvisor"}})));
        t.push_back(reject("updateServiceSettings", {{"settings", Arg::AnyValue}},
                           "E2002: Service settings only available on Android"));
        t.push_back(answer("getProxyMode", D, {}, obj({{"mode", "rule"}})));
        t.push_back(
            reject("setProxyMode", {{"mode", Arg::Text}}, "E2002: setProxyMode only available on Android"));
        t.push_back(
            reject("setConfig", {{"content", Arg::Text}}, "E2002: setConfig only available on Android"));
        t.push_back(answer("checkNotificationPermission", D, {}, Json(true)));
        t.push_back(
            answer("openNotificationSettings", I, {},
                   obj({{"success", true}, {"message", "Notification settings not applicable on desktop"}})));
        // The arguments are decoded and then dropped; the delay is -1 whichever node is named.
        t.push_back(answer("testNodeDelay", I,
                           {{"name", Arg::Text}, {"url", Arg::OptText}, {"timeout", Arg::OptInt}},
                           obj({{"delay", -1}, {"name", ""}})));
        t.push_back(answer("testAllNodesDelay", I,
                           {{"url", Arg::OptText}, {"timeout", Arg::OptInt}, {"concurrency", Arg::OptInt}},
                           obj({{"failedCount", 0}, {"results", Json::array()}, {"successCount", 0}})));
        // The value is a string holding the JSON text [], not an array as in getInstalledApps, so
        // the receiver has to parse it again.
        t.push_back(answer("getProxiesInfo", I, {}, obj({{"proxies", "[]"}})));
        t.push_back(answer("initCore", I, {},
                           obj({{"message", "Desktop does not require initCore"}, {"success", true}})));
        t.push_back(answer("reloadConfig", I, {}, obj({{"success", true}})));
        t.push_back(reject("shareFile", {{"path", Arg::Text}, {"title", Arg::OptText}},
                           "E2002: Share file only available on Android"));
        t.push_back(reject("openFileInExplorer", {{"path", Arg::Text}},
                           "E2002: openFileInExplorer only available on Android"));
        return t;
    }();
    return table;
}

// Decodes one argument as the framework would; throws commands::ArgumentError.
void decode(const commands::Args& a, const ArgRule& rule) {
    // The decoded values are discarded, since the stubs do not use them; what counts is whether a
    // getter throws.
    switch (rule.kind) {
        case Arg::Text:
            (void)a.text(rule.key);
            break;
        case Arg::OptText:
            (void)a.opt_text(rule.key);
            break;
        case Arg::Texts:
            (void)a.texts(rule.key);
            break;
        case Arg::AnyValue:
            // Any JSON value, null included; only a missing key is refused.
            if (!(a.payload().is_object() && a.payload().contains(rule.key))) (void)a.required(rule.key);
            (void)a.optional(rule.key);  // refuses a raw byte body
            break;
        case Arg::OptInt: {
            const Json* v = a.optional(rule.key);
            if (!v) break;
            // A float is refused even when it is whole: 3.0 is not an integer to nlohmann::json.
            // The range check below relies on fail_invalid throwing, because get() would otherwise
            // run on a value of another type.
            if (!v->is_number_integer()) {
                a.fail_invalid(rule.key, fmt::format("expected a signed 32-bit integer, got {}", v->dump()));
            }
            // nlohmann::json parses non-negative integers as unsigned and negative ones as signed,
            // so the value is read in its own 64-bit type before the comparison. 2147483647 fits
            // and 2147483648 does not; -2147483648 fits and -2147483649 does not.
            const bool fits = v->is_number_unsigned()
                                  ? v->get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                                  : v->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                        v->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
            if (!fits) {
                a.fail_invalid(
                    rule.key,
                    fmt::format("expected a signed 32-bit integer, got {} (out of range)", v->dump()));
            }
            break;
        }
    }
}

void run_command(const Command& cmd, Json payload, bool raw_bytes, const Reply& reply) {
    commands::Args args(fmt::format("plugin:vpn|{}", cmd.name), std::move(payload), raw_bytes);
    try {
        // The rules run in table order and the first failure ends the loop. Returning from the
        // catch block keeps a badly formed call out of the log.
        for (const auto& rule : cmd.args) decode(args, rule);
    } catch (const commands::ArgumentError& e) {
        reply(false, Json(e.message));
        return;
    }
    log_event(cmd.level, fmt::format("{} command invoked (desktop stub)", cmd.name));
    // The answer is copied into the reply, so the row stays intact for the next call. For startVpn
    // `rejects` is true, which makes ok false and the value the refusal text.
    reply(!cmd.rejects, cmd.answer);
}

}  // namespace

const std::vector<std::string_view>& command_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const auto& c : commands_table()) out.push_back(c.name);
        return out;
    }();
    return names;
}

Plugin init(Spawn spawn) {
    notice("init() called");
    Plugin p;
    p.name = "vpn";
    p.handle = [spawn = std::move(spawn)](std::string_view command, Json args, bool raw_bytes, Reply reply) {
        for (const auto& cmd : commands_table()) {
            if (cmd.name != command) continue;
            // handle returns while the task may still be waiting, so the task owns the arguments
            // and the reply by move. `cmd` can be captured by reference because its row lives in
            // the static table; `command` is a view of the caller's text and is not captured.
            spawn([&cmd, args = std::move(args), raw_bytes, reply = std::move(reply)]() mutable {
                run_command(cmd, std::move(args), raw_bytes, reply);
            });
            // True means that the call was accepted, not that it succeeded; the outcome comes
            // through `reply`.
            return true;
        }
        return false;
    };
    p.setup = [] {
        notice("setup() called");
        notice("Desktop target, using stub implementation");
        // Runs before logging is installed, so this event is recorded nowhere.
        log_event(Level::Info, "VPN plugin initialized (desktop stub)");
        return true;
    };
    return p;
}

}  // namespace corvessa::vpn_plugin
