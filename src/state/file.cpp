/*
 * Turns the instance-state record into ordered JSON and back, and passes metadata calls on to the
 * application-data manager, which owns the record in memory and does the saving. Reading mirrors
 * writing: each helper gets the path of its value, so that an error can name the place, and throws
 * RecordError on the first bad field. state_from_json catches that and returns it as an error, so
 * no partly filled record comes out.
 */
#include "state/file.h"

#include <unistd.h>

#include <array>

#include "state/encrypted_app_data.h"
#include "state/record_reader.h"

namespace corvessa::state::file {

namespace {

using namespace record_reader;

// The order must match the enumerators of ModificationType::Kind, since writing uses the kind as
// an index and reading casts the index back. Custom has no entry and must be handled before any
// lookup.
constexpr std::array<std::string_view, 5> kNamedKinds = {"system_proxy", "routing_table", "tun_interface",
                                                         "dns_settings", "firewall_rules"};
// Used only in error messages; a new kind has to be added here by hand as well.
constexpr std::string_view kVariantList =
    "`system_proxy`, `routing_table`, `tun_interface`, `dns_settings`, `firewall_rules`, `custom`";

std::string time_text(SystemTime t) {
    return utils::time::format_rfc3339(t, utils::time::Fraction::Auto, utils::time::Suffix::Z);
}

Json type_to_json(const ModificationType& t) {
    // A custom kind carries a text and becomes an object such as {"custom": "text"}; the others
    // are bare strings. Returning here also keeps the index below inside the table.
    if (t.kind == ModificationType::Kind::Custom) {
        Json j = Json::object();
        j["custom"] = t.custom;
        return j;
    }
    return std::string(kNamedKinds[static_cast<std::size_t>(t.kind)]);
}

ModificationType type_from_json(const Json& v, std::string_view path) {
    if (v.is_string()) {
        const auto& name = v.get_ref<const std::string&>();
        for (std::size_t i = 0; i < kNamedKinds.size(); ++i) {
            // "tun_interface" matches at i = 2 and becomes the kind with value 2, with an empty
            // custom text.
            if (name == kNamedKinds[i]) return {static_cast<ModificationType::Kind>(i), {}};
        }
        // A bare "custom" ends here too: that kind is accepted only as an object holding its text.
        throw RecordError(
            fmt::format("unknown variant `{}`, expected one of {} at `{}`", name, kVariantList, path));
    }
    // Exactly one key is required, so an empty object or one with two keys falls through to the
    // type error at the end.
    if (v.is_object() && v.size() == 1) {
        const std::string& name = v.begin().key();
        const Json& payload = v.begin().value();
        if (name != "custom")
            throw RecordError(
                fmt::format("unknown variant `{}`, expected one of {} at `{}`", name, kVariantList, path));
        return {ModificationType::Kind::Custom, read_string(payload, join_path(path, "custom"))};
    }
    wrong_type(v, "enum ModificationType", path);
}

Json record_to_json(const ModificationRecord& r) {
    Json j = Json::object();
    j["modification_type"] = type_to_json(r.modification_type);
    j["timestamp"] = time_text(r.timestamp);
    // Both branches are wrapped in Json to give the conditional one type. An absent value is
    // written as null rather than left out.
    j["original_value"] = r.original_value ? Json(*r.original_value) : Json(nullptr);
    j["modified_value"] = r.modified_value;
    j["description"] = r.description ? Json(*r.description) : Json(nullptr);
    j["restored"] = r.restored;
    j["restored_at"] = r.restored_at ? Json(time_text(*r.restored_at)) : Json(nullptr);
    return j;
}

ModificationRecord record_from_json(const Json& v, std::string_view path) {
    constexpr std::string_view kRecord = "ModificationRecord";
    require_object(v, kRecord, path);
    ModificationRecord r;
    r.modification_type =
        type_from_json(required(v, "modification_type", kRecord), join_path(path, "modification_type"));
    r.timestamp = read_time(required(v, "timestamp", kRecord), join_path(path, "timestamp"));
    r.original_value = read_optional(v, "original_value", path, read_string);
    r.modified_value = read_string(required(v, "modified_value", kRecord), join_path(path, "modified_value"));
    r.description = read_optional(v, "description", path, read_string);
    r.restored = read_bool(required(v, "restored", kRecord), join_path(path, "restored"));
    r.restored_at = read_optional(v, "restored_at", path, read_time);
    return r;
}

}  // namespace

StateFileContent StateFileContent::make_default() {
    StateFileContent c;
    // The clock is read once, so both times of a new record are exactly equal.
    c.created_at = utils::time::now();
    c.updated_at = c.created_at;
    c.pid = static_cast<std::uint32_t>(::getpid());
    return c;
}

nlohmann::ordered_json to_json(const StateFileContent& c) {
    Json j = Json::object();
    j["version"] = c.version;
    j["created_at"] = time_text(c.created_at);
    j["updated_at"] = time_text(c.updated_at);
    j["pid"] = c.pid ? Json(*c.pid) : Json(nullptr);
    j["clean_shutdown"] = c.clean_shutdown;
    // Made an array up front, as metadata is made an object below: with no entries the file then
    // holds [] and {}, which state_from_json insists on, instead of null.
    Json mods = Json::array();
    for (const auto& m : c.modifications) mods.push_back(record_to_json(m));
    j["modifications"] = std::move(mods);
    Json meta = Json::object();
    for (const auto& [k, v] : c.metadata) meta[k] = v;
    j["metadata"] = std::move(meta);
    return j;
}

Result<StateFileContent> state_from_json(const nlohmann::ordered_json& v, std::string_view path) {
    constexpr std::string_view kRecord = "StateFileContent";
    try {
        require_object(v, kRecord, path);
        StateFileContent c;
        c.version = read_u32(required(v, "version", kRecord), join_path(path, "version"));
        c.created_at = read_time(required(v, "created_at", kRecord), join_path(path, "created_at"));
        c.updated_at = read_time(required(v, "updated_at", kRecord), join_path(path, "updated_at"));
        c.pid = read_optional(v, "pid", path, read_u32);
        c.clean_shutdown =
            read_bool(required(v, "clean_shutdown", kRecord), join_path(path, "clean_shutdown"));
        const Json& mods = required(v, "modifications", kRecord);
        const std::string mods_path = join_path(path, "modifications");
        // Tested before the loop because indexing another JSON type throws the library's own
        // exception, which the catch below does not handle.
        if (!mods.is_array()) wrong_type(mods, "a sequence", mods_path);
        // The index goes into the path, so an error in the third record is reported under [2].
        for (std::size_t i = 0; i < mods.size(); ++i)
            c.modifications.push_back(record_from_json(mods[i], fmt::format("{}[{}]", mods_path, i)));
        const Json& meta = required(v, "metadata", kRecord);
        const std::string meta_path = join_path(path, "metadata");
        if (!meta.is_object()) wrong_type(meta, "a map", meta_path);
        // Every value must be a string; a single number among them rejects the whole record.
        for (const auto& [key, value] : meta.items())
            c.metadata[key] = read_string(value, join_path(meta_path, key));
        return c;
    } catch (const RecordError& e) {
        return AppError::config_error(e.what());
    }
}

// Answers from memory without loading the file, unlike set_metadata, which loads before the change
// and saves after it.
std::optional<std::string> StateFileManager::get_metadata(std::string_view key) const {
    return encrypted_app_data::ENCRYPTED_APP_DATA_MANAGER().get_metadata(key);
}

Status StateFileManager::set_metadata(std::string key, std::string value) const {
    return encrypted_app_data::ENCRYPTED_APP_DATA_MANAGER().set_metadata(std::move(key), std::move(value));
}

StateFileManager& STATE_FILE_MANAGER() {
    // Built on the first call; the language makes simultaneous first calls wait for one
    // construction.
    static StateFileManager manager;
    return manager;
}

}  // namespace corvessa::state::file
