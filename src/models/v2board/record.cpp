#include "models/v2board/record.h"

#include <fmt/format.h>

#include "utils/json.h"

namespace corvessa::models::v2board::record {

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::string:
            return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

void fail_type(const Json& found, std::string_view expected) {
    throw ReadError(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

std::string read_string(const Json& v) {
    if (!v.is_string()) fail_type(v, "a string");
    return v.get<std::string>();
}

std::optional<std::string> read_opt_string(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return read_string(v);
}

namespace detail {

void check_duplicates(const Json& object, std::string_view key, std::string_view alias) {
    const bool has_key = object.contains(std::string(key));
    if (!alias.empty() && has_key && object.contains(std::string(alias)))
        throw ReadError(fmt::format("duplicate field `{}`", key));
    auto dups = object.find(std::string(kDuplicatesMember));
    if (dups == object.end() || !dups->is_array()) return;
    for (const Json& d : *dups) {
        if (!d.is_string()) continue;
        const auto& name = d.get_ref<const std::string&>();
        if (name == key || (!alias.empty() && name == alias)) throw ReadError(fmt::format("duplicate field `{}`", name));
    }
}

void fail_missing(std::string_view key) {
    throw ReadError(fmt::format("missing field `{}`", key));
}

void fail_length(std::size_t n, std::string_view name, std::size_t fields) {
    if (n > fields) throw ReadError(fmt::format("invalid length {}, expected fewer elements in array", n));
    throw ReadError(fmt::format("invalid length {}, expected struct {} with {} elements", n, name, fields));
}

}  // namespace detail

namespace {

// Builds the value tree like the library's own parser (the last of repeated keys wins) and
// notes every repeated key of an object under the duplicates member, so that the record
// readers can refuse a repeated known key while unknown keys stay ignored.
class DuplicateNotingBuilder : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::string error;

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool v) override { return add(Json(v)); }
    bool number_integer(number_integer_t v) override { return add(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return add(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return add(Json(v)); }
    bool string(string_t& v) override { return add(Json(std::move(v))); }
    bool binary(binary_t& v) override { return add(Json(v)); }
    bool start_object(std::size_t) override {
        Json* slot = add_slot(Json::object());
        stack_.push_back(slot);
        return true;
    }
    bool key(string_t& k) override {
        Json& obj = *stack_.back();
        if (obj.contains(k)) {
            Json& dups = obj[std::string(detail::kDuplicatesMember)];
            if (!dups.is_array()) dups = Json::array();
            dups.push_back(k);
        }
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Json* slot = add_slot(Json::array());
        stack_.push_back(slot);
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = utils::json::parser_message(ex.what());
        return false;
    }

private:
    bool add(Json v) {
        add_slot(std::move(v));
        return true;
    }
    Json* add_slot(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        Json& slot = top[pending_key_];
        slot = std::move(v);
        return &slot;
    }
    std::vector<Json*> stack_;
    std::string pending_key_;
};

}  // namespace

Result<Json> parse_text(std::string_view text) {
    DuplicateNotingBuilder builder;
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder);
    if (!ok) return AppError::config_error(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    return std::move(builder.root);
}

}  // namespace corvessa::models::v2board::record
