// The command handler: one table of named commands, matched byte for byte. Synchronous rows
// answer on the calling thread; every other row runs as its own detached task on the shared
// pool, where its arguments are decoded and its body runs. No queue, order, limit or time-out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/command.h"

namespace corvessa::lib {

class Dispatcher {
public:
    using ReplyFn = std::function<void(commands::Reply)>;
    using Spawn = std::function<void(std::function<void()>)>;

    // `spawn` runs a task (the shared pool in the app; tests may pass their own).
    Dispatcher(std::vector<commands::CommandRow> rows, Spawn spawn);

    // Hands one call to its row. Returns false, without touching `reply`, when no row has
    // exactly this name; otherwise `reply` is called exactly once (maybe later, on another
    // thread). `raw_bytes` marks a payload that is not JSON.
    bool dispatch(std::string_view name, commands::Json payload, bool raw_bytes,
                  std::shared_ptr<state::AppState> state, platform::AppHandle& app, ReplyFn reply) const;

    bool contains(std::string_view name) const;
    std::size_t size() const { return rows_.size(); }
    std::vector<std::string_view> names() const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<commands::CommandRow> rows_;
    std::unordered_map<std::string, const commands::CommandRow*, Hash, std::equal_to<>> index_;
    Spawn spawn_;
};

// Runs one row's body against already-received arguments and turns argument errors and stray
// exceptions into rejections. Shared by both modes.
commands::Reply run_row(const commands::CommandRow& row, const commands::Args& args, state::AppState& state,
                        platform::AppHandle& app);

}  // namespace corvessa::lib
