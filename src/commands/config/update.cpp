/*
 * Turns a JSON version record into a VantrelVersion and serves the update check as one command.
 * The command row reads its two arguments first, with versions_from_json as the reader for the
 * record, and only then calls check_app_update, whose fixed answer to_json writes out.
 */
#include "commands/config/update.h"

#include <array>

#include <fmt/format.h>

#include "commands/config/rows.h"

namespace corvessa::commands::config::update {

namespace {

// Null and a wrong type both come back as an empty optional; only a non-empty error tells them
// apart, so the caller tests error after each read.
std::optional<std::string> read_version(const nlohmann::ordered_json& v, std::string_view name,
                                        std::string& error) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return v.get<std::string>();
    error = fmt::format("{}: invalid type: expected a string or null, found {}", name, v.type_name());
    return std::nullopt;
}

}  // namespace

std::variant<VantrelVersion, std::string> versions_from_json(const nlohmann::ordered_json& j) {
    VantrelVersion out;
    // Each slot points into out, so writing through it fills the record. The order also decides
    // the array form: [null, "1.2", null, null] sets macos alone.
    const std::array<std::pair<std::string_view, std::optional<std::string>*>, 4> slots{
        {{"windows", &out.windows}, {"macos", &out.macos}, {"android", &out.android}, {"ios", &out.ios}}};
    std::string error;
    if (j.is_object()) {
        for (const auto& [name, slot] : slots) {
            const auto it = j.find(name);
            if (it != j.end()) *slot = read_version(*it, name, error);
            if (!error.empty()) return error;
        }
        return out;
    }
    if (j.is_array()) {
        if (j.size() != slots.size())
            return fmt::format("invalid length {}, expected an array of 4 versions", j.size());
        for (std::size_t i = 0; i < slots.size(); ++i) {
            *slots[i].second = read_version(j[i], slots[i].first, error);
            if (!error.empty()) return error;
        }
        return out;
    }
    return fmt::format("invalid type: expected a version record, found {}", j.type_name());
}

void to_json(nlohmann::ordered_json& j, const UpdateCheckResult& r) {
    j = nlohmann::ordered_json::object();
    j["hasUpdate"] = r.has_update;
    // An absent version is written as null, so the key is present in each reply.
    j["remoteVersion"] =
        r.remote_version ? nlohmann::ordered_json(*r.remote_version) : nlohmann::ordered_json(nullptr);
}

UpdateCheckResult check_app_update(const std::string& /*local_version*/, const VantrelVersion& /*versions*/) {
    // The record names Windows, macOS, Android and iOS only: nothing to compare on Linux.
    return UpdateCheckResult{};
}

std::vector<CommandRow> rows() {
    return {
        {"check_app_update", Mode::Task,
         [](Call& c) {
             const std::string local = c.args.text("localVersion");
             const auto versions = c.args.record<VantrelVersion>("versions", versions_from_json);
             return Reply::resolve(Json(check_app_update(local, versions)));
         }},
    };
}

}  // namespace corvessa::commands::config::update
