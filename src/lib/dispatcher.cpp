#include "lib/dispatcher.h"

#include <stdexcept>

#include <fmt/format.h>

#include "utils/logger.h"

namespace corvessa::lib {

using commands::Reply;

Dispatcher::Dispatcher(std::vector<commands::CommandRow> rows, Spawn spawn)
    : rows_(std::move(rows)), spawn_(std::move(spawn)) {
    index_.reserve(rows_.size());
    for (const auto& row : rows_) {
        // A duplicate name is a programming error in an area's rows: the first row wins and the
        // table test catches it.
        index_.emplace(std::string(row.name), &row);
    }
}

bool Dispatcher::contains(std::string_view name) const {
    return index_.find(name) != index_.end();
}

std::vector<std::string_view> Dispatcher::names() const {
    std::vector<std::string_view> out;
    out.reserve(rows_.size());
    for (const auto& row : rows_) out.push_back(row.name);
    return out;
}

Reply run_row(const commands::CommandRow& row, const commands::Args& args, state::AppState& state,
              platform::AppHandle& app) {
    try {
        commands::Call call{row.name, args, state, app};
        return row.body(call);
    } catch (const commands::ArgumentError& e) {
        return Reply::reject(commands::Json(e.message));
    } catch (const std::exception& e) {
        // Bodies report failures as AppError; anything thrown is a fault, answered rather than lost.
        CLOG_ERROR("Command {} failed unexpectedly: {}", row.name, e.what());
        return Reply::reject(commands::Json(fmt::format("command {} failed: {}", row.name, e.what())));
    }
}

bool Dispatcher::dispatch(std::string_view name, commands::Json payload, bool raw_bytes,
                          std::shared_ptr<state::AppState> state, platform::AppHandle& app,
                          ReplyFn reply) const {
    auto it = index_.find(name);
    if (it == index_.end()) return false;
    const commands::CommandRow* row = it->second;

    if (row->mode == commands::Mode::Sync) {
        // Synchronous rows are built from constants and never read the payload.
        commands::Args args(std::string(row->name), commands::Json::object(), false);
        reply(run_row(*row, args, *state, app));
        return true;
    }

    spawn_([row, payload = std::move(payload), raw_bytes, state = std::move(state), &app,
            reply = std::move(reply)]() mutable {
        commands::Args args(std::string(row->name), std::move(payload), raw_bytes);
        reply(run_row(*row, args, *state, app));
    });
    return true;
}

}  // namespace corvessa::lib
