// The program's own `vpn` plugin: the commands of the phone VPN service, reached from the page as
// "plugin:vpn|<name>" (camelCase names). On the desktop every command is a stub that logs one
// event under the target `vpn_plugin` and answers a fixed value or an "E2002: ..." refusal.
// The plugin keeps no state and calls nothing else of the program.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvessa::vpn_plugin {

using Json = nlohmann::ordered_json;

// Answers one call: ok with a JSON value, or rejected with a JSON string (the refusal text or
// the argument error).
using Reply = std::function<void(bool ok, Json value)>;
// Runs a task; the application passes the shared pool.
using Spawn = std::function<void(std::function<void()>)>;

struct Plugin {
    std::string name;  // "vpn"
    // Takes the call when `command` (the part after "plugin:vpn|") is one of the 27 names, byte
    // for byte, and answers it later from a task; returns false, leaving `reply` unused, otherwise.
    std::function<bool(std::string_view command, Json args, bool raw_bytes, Reply reply)> handle;
    // Called once before the event loop starts; always succeeds.
    std::function<bool()> setup;
};

// Prints "[vpn-plugin] init() called" to standard error and builds the plugin.
Plugin init(Spawn spawn);

// The 27 command names, in table order.
const std::vector<std::string_view>& command_names();

}  // namespace corvessa::vpn_plugin
