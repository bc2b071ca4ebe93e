/*
 * Keeps the user's rule edits in "custom_rules.json" and answers the rule and configuration-info
 * commands. A save or reset first changes that file and then has "runtime.yaml" rebuilt; the
 * rebuild reads the edits back from disk through get_custom_rules, so the file must be in place
 * before it starts. A running core is then told to reload. Listing and counting rules ask the core
 * over HTTP instead of reading files. Failures travel as ready JSON text, in a variant's second
 * alternative or a filled optional, and callers pass them on unchanged.
 */
#include "commands/config/rules.h"

#include <map>

#include <fmt/format.h>

#include "commands/config/runtime.h"
#include "config/settings.h"
#include "core/manager.h"
#include "core/strict_json.h"
#include "utils/file.h"
#include "utils/logger.h"

namespace corvessa::commands::config::rules {

namespace fs = std::filesystem;
namespace strict = corvessa::core::api::strict;
using corvessa::core::manager::CORE_MANAGER;

namespace {

std::string fail_text(std::string detail) {
    return AppError::internal(std::move(detail)).to_json_string();
}

using utils::file::path_exists;

// The last branch may treat its key as "delete" without a check because the reader is limited to
// the three names listed. A document without "delete" leaves the remove list empty.
CustomRules read_record(const strict::Value& v) {
    CustomRules r;
    strict::RecordReader reader(v, "CustomRules", {"prepend", "append", "delete"});
    reader.each([&](const std::string& k, const strict::Value& x) {
        if (k == "prepend")
            r.prepend = strict::read_string_list(x);
        else if (k == "append")
            r.append = strict::read_string_list(x);
        else
            r.remove = strict::read_string_list(x);
    });
    reader.require("prepend");
    reader.require("append");
    return r;
}

// Reloads a running core on the freshly generated "runtime.yaml".
std::optional<std::string> regenerate_and_reload(const char* success_line) {
    // Generation has to come first, since the reload below points the core at the file it writes.
    // On failure the core is not touched and keeps what it has loaded.
    if (auto err = runtime::generate_runtime_config()) return err;
    // A stopped core needs no reload, so a rebuilt file alone counts as success.
    if (!CORE_MANAGER().get_status().running) return std::nullopt;
    auto path = get_runtime_config_path();
    if (path.index() == 1) return std::get<1>(path);
    auto api = CORE_MANAGER().api();
    if (auto st = api.reload_config(std::get<0>(path).string(), true); !st.ok())
        return fail_text(fmt::format("Failed to reload config: {}", st.error().display()));
    CLOG_INFO("{}", success_line);
    return std::nullopt;
}

}  // namespace

void to_json(Json& j, const CustomRules& r) {
    j = Json::object();
    j["prepend"] = r.prepend;
    j["append"] = r.append;
    j["delete"] = r.remove;
}

// Parse failures come back as a value, read failures as an exception; both end up as the plain
// message in the second alternative. The message is not yet JSON error text, so get_custom_rules
// wraps it.
std::variant<CustomRules, std::string> custom_rules_from_json_text(std::string_view text) {
    strict::Value v;
    if (auto err = strict::parse(text, v)) return *err;
    try {
        return read_record(v);
    } catch (const strict::ReadError& e) {
        return e.message;
    }
}

// Goes back through text so that command arguments meet the same strict reader as the file. The
// replace handler substitutes invalid UTF-8 bytes, where the default handler would throw.
std::variant<CustomRules, std::string> custom_rules_from_json(const Json& j) {
    return custom_rules_from_json_text(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

TextResult<fs::path> get_custom_rules_path() {
    auto dir = corvessa::config::settings::get_data_dir();
    if (!dir.ok()) return fail_text(dir.error().display());
    return *dir / "custom_rules.json";
}

TextResult<fs::path> get_runtime_config_path() {
    auto dir = corvessa::config::settings::get_data_dir();
    if (!dir.ok()) return fail_text(dir.error().display());
    return *dir / "runtime.yaml";
}

TextResult<CustomRules> get_custom_rules() {
    auto path = get_custom_rules_path();
    if (path.index() == 1) return std::get<1>(path);
    const fs::path& p = std::get<0>(path);
    // No file means no edits, which is a success with three empty lists. After a reset this is the
    // normal state.
    if (!path_exists(p)) return CustomRules{};
    auto bytes = corvessa::utils::file::read_whole(p);
    if (const int* err = std::get_if<int>(&bytes))
        return fail_text(fmt::format("Failed to read custom rules: {}", AppError::from_errno(*err).text()));
    auto record = custom_rules_from_json_text(std::get<std::string>(bytes));
    if (record.index() == 1)
        return fail_text(fmt::format("Failed to parse custom rules: {}", std::get<1>(record)));
    return std::get<0>(std::move(record));
}

// The answer is what the core has loaded at this moment, so saved edits show up here only after a
// reload. Transport failures and unreadable bodies give different error kinds.
TextResult<std::vector<corvessa::core::api::Rule>> get_rules() {
    auto api = CORE_MANAGER().api();
    auto resp = api.send(api.request(utils::http::Method::Get, "/rules"));
    if (!resp.ok()) return fail_text(corvessa::core::api::request_error(resp.error()).display());
    auto parsed = corvessa::core::api::read_rules_response(resp.value().body);
    if (!parsed.ok()) return fail_text(corvessa::core::api::parse_error(parsed.error).display());
    return std::move(*parsed.value);
}

TextResult<Json> get_rule_stats() {
    auto rules = get_rules();
    if (rules.index() == 1) return std::get<1>(rules);
    const auto& list = std::get<0>(rules);
    std::map<std::string, std::uint64_t> counts;
    // A type seen for the first time starts at zero. Rules of types A, B, A end as total 3 and
    // byType {"A": 2, "B": 1}.
    for (const auto& r : list) ++counts[r.type];
    Json by_type = Json::object();
    for (const auto& [k, n] : counts) by_type[k] = n;
    Json out = Json::object();
    out["total"] = list.size();
    out["byType"] = std::move(by_type);
    return out;
}

std::optional<std::string> save_custom_rules(const CustomRules& rules) {
    auto path = get_custom_rules_path();
    if (path.index() == 1) return std::get<1>(path);
    std::string text;
    try {
        // The dump throws on a string that is not valid UTF-8. Nothing has been written by then,
        // so the previous file survives.
        text = Json(rules).dump(2);
    } catch (const std::exception& e) {
        return fail_text(fmt::format("Failed to serialize custom rules: {}", e.what()));
    }
    // Written whole through a temporary file, so a concurrent load never sees half of it.
    if (int err = corvessa::utils::file::write_atomically(std::get<0>(path), text); err != 0)
        return fail_text(fmt::format("Failed to save custom rules: {}", AppError::from_errno(err).text()));
    CLOG_INFO("Custom rules saved: {} prepend, {} append, {} delete", rules.prepend.size(),
              rules.append.size(), rules.remove.size());
    // The new rules are already on disk here. An error from this step reports a failed rebuild or
    // reload and does not undo the save.
    return regenerate_and_reload("Config reloaded with custom rules");
}

std::optional<std::string> reset_custom_rules() {
    auto path = get_custom_rules_path();
    if (path.index() == 1) return std::get<1>(path);
    const fs::path& p = std::get<0>(path);
    // A file that is already absent is no error, and the rebuild below still runs, so a reset also
    // refreshes "runtime.yaml".
    if (path_exists(p)) {
        std::error_code ec;
        fs::remove(p, ec);
        if (ec)
            return fail_text(fmt::format("Failed to delete custom rules: {}", AppError::from_io(ec).text()));
    }
    CLOG_INFO("Custom rules reset to default");
    return regenerate_and_reload("Config reloaded after reset");
}

// Looks only at which files exist, without opening them or asking the core.
TextResult<Json> get_current_config_info() {
    auto dir = corvessa::config::settings::get_data_dir();
    if (!dir.ok()) return fail_text(dir.error().display());
    auto rules_path = get_custom_rules_path();
    if (rules_path.index() == 1) return std::get<1>(rules_path);
    const fs::path runtime = *dir / "runtime.yaml";
    const fs::path sub = *dir / "sub.yaml";
    const bool has_runtime = path_exists(runtime);
    const bool has_sub = path_exists(sub);
    Json out = Json::object();
    // The generated file wins over the subscription: with both present the runtime path is given,
    // with "sub.yaml" alone its path, with neither "none".
    out["activeConfig"] = has_runtime ? runtime.string() : has_sub ? sub.string() : std::string("none");
    out["usingRuntime"] = has_runtime;
    out["hasSubscription"] = has_sub;
    out["hasCustomRules"] = path_exists(std::get<0>(rules_path));
    return out;
}

namespace {
template <class T>
Reply from_text(TextResult<T>&& r) {
    // The error text is itself JSON but is wrapped as a JSON string, so the receiver gets a string
    // it has to parse once more.
    if (r.index() == 1) return Reply::reject(Json(std::get<1>(std::move(r))));
    return Reply::resolve(Json(std::get<0>(std::move(r))));
}
Reply from_status(std::optional<std::string>&& failure) {
    // Here a filled optional is the failure; an empty one resolves to null.
    if (failure) return Reply::reject(Json(std::move(*failure)));
    return Reply::resolve(Json(nullptr));
}
}  // namespace

std::vector<CommandRow> rows() {
    return {
        {"get_rules", Mode::Task, [](Call&) { return from_text(get_rules()); }},
        {"get_rule_stats", Mode::Task, [](Call&) { return from_text(get_rule_stats()); }},
        {"get_custom_rules", Mode::Task, [](Call&) { return from_text(get_custom_rules()); }},
        {"save_custom_rules", Mode::Task,
         [](Call& c) {
             auto rules = c.args.record<CustomRules>("rules", custom_rules_from_json);
             return from_status(save_custom_rules(rules));
         }},
        {"reset_custom_rules", Mode::Task, [](Call&) { return from_status(reset_custom_rules()); }},
        {"get_current_config_info", Mode::Task, [](Call&) { return from_text(get_current_config_info()); }},
    };
}

}  // namespace corvessa::commands::config::rules
