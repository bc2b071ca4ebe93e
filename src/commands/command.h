// The shape of an IPC command as the dispatch table sees it. Each commands/<area> file owns
// its rows (name, mode, body); the table in lib lists the areas. Command files never include
// GTK: they see the application only through platform::AppHandle.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace corvessa::state {
struct AppState;
}
namespace corvessa::platform {
class AppHandle;
}

namespace corvessa::commands {

using Json = nlohmann::ordered_json;

// How a call ends: resolved with a JSON value, or rejected with one (the JSON error string or a
// plain argument error, both as JSON strings; a few commands reject with an object).
struct Reply {
    bool ok = true;
    Json value;
    static Reply resolve(Json v) { return Reply{true, std::move(v)}; }
    static Reply reject(Json v) { return Reply{false, std::move(v)}; }
};

// Raised by Args when a parameter cannot be decoded. The dispatcher catches it and rejects the
// call with `message`; it never leaves the dispatch module.
struct ArgumentError {
    std::string message;
};

// Typed access to a call's arguments with the framework's argument errors. Each getter either
// returns the decoded value or raises ArgumentError naming the key and the command.
class Args {
public:
    Args(std::string command, Json payload, bool raw_bytes = false);

    std::string text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_boolean(std::string_view key) const;
    std::uint16_t u16(std::string_view key) const;
    std::int32_t i32(std::string_view key) const;
    std::optional<std::uint32_t> opt_u32(std::string_view key) const;
    std::optional<std::uint64_t> opt_u64(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    std::optional<std::vector<std::string>> opt_texts(std::string_view key) const;

    // A record argument. `decode` turns the JSON object into T, or returns the reader's reason
    // for refusing it (which becomes the argument error).
    template <class T>
    T record(std::string_view key,
             const std::function<std::variant<T, std::string>(const Json&)>& decode) const {
        const Json& v = required(key);
        auto r = decode(v);
        if (r.index() == 1) fail_invalid(key, std::get<1>(r));
        return std::get<0>(std::move(r));
    }

    const std::string& command() const { return command_; }
    const Json& payload() const { return payload_; }

    // Building blocks for the getters above; public so that record decoders can share them.
    const Json& required(std::string_view key) const;  // present and not null, or ArgumentError
    const Json* optional(std::string_view key) const;  // nullptr when missing or null
    [[noreturn]] void fail_invalid(std::string_view key, std::string_view reason) const;

private:
    std::string command_;
    Json payload_;
    bool raw_bytes_;
};

struct Call {
    std::string_view name;
    const Args& args;
    state::AppState& state;
    platform::AppHandle& app;
};

enum class Mode : std::uint8_t { Sync, Task };

struct CommandRow {
    std::string_view name;
    Mode mode;
    std::function<Reply(Call&)> body;
};

// Success value -> resolve with its JSON form; AppError -> reject with the JSON error string.
template <class T>
Reply respond(Result<T>&& r) {
    if (!r.ok()) return Reply::reject(Json(std::move(r).error().to_json_string()));
    return Reply::resolve(Json(std::move(r).value()));
}
inline Reply respond(Status&& r) {
    if (!r.ok()) return Reply::reject(Json(std::move(r).error().to_json_string()));
    return Reply::resolve(Json(nullptr));
}

}  // namespace corvessa::commands
