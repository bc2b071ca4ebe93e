/*
 * Builds the program's errors and renders them as a numeric code, a category, a detail text, a
 * user text and a JSON object. The factories store their payload in a few general members (text1_,
 * text2_, number_, source_) whose meaning depends on the kind, so each factory and the cases in
 * display and user_message must agree on them. The kind's position selects its code, its category
 * and the keys of its fixed texts. to_json_string combines all of these, with panel_message_
 * taking the place of the user text when set.
 */
#include "utils/error.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "constants.h"
#include "utils/time.h"

namespace corvessa::utils::error {

namespace {

using Kind = AppError::Kind;

// Sizes both tables below. A new kind needs this raised and an entry at its own position in each:
// surplus entries do not compile, but absent ones are silently filled with zero.
constexpr std::size_t kVariantCount = 28;

// Indexed by the variant's position; the order of Kind is part of the format.
constexpr std::array<std::uint16_t, kVariantCount> kCodes = {
    1001, 1002, 1003, 2001, 2002, 2003, 2004, 3001, 3002, 3003, 4001, 4002, 4003, 4004,
    4005, 4006, 4007, 4008, 5001, 5002, 5003, 6001, 6002, 7001, 7002, 7003, 7004, 7005,
};

// Runs parallel to kCodes: position 7, for instance, pairs code 3001 with Runtime.
constexpr std::array<ErrorCategory, kVariantCount> kCategories = {
    ErrorCategory::Core,       ErrorCategory::Core,       ErrorCategory::Core,
    ErrorCategory::Permission, ErrorCategory::Permission, ErrorCategory::Permission,
    ErrorCategory::Permission, ErrorCategory::Runtime,    ErrorCategory::Runtime,
    ErrorCategory::Runtime,    ErrorCategory::Network,    ErrorCategory::Network,
    ErrorCategory::Network,    ErrorCategory::Network,    ErrorCategory::Network,
    ErrorCategory::Network,    ErrorCategory::Network,    ErrorCategory::Network,
    ErrorCategory::Config,     ErrorCategory::Config,     ErrorCategory::Config,
    ErrorCategory::Mobile,     ErrorCategory::Mobile,     ErrorCategory::Browser,
    ErrorCategory::Browser,    ErrorCategory::Browser,    ErrorCategory::Browser,
    ErrorCategory::Browser,
};

// There is no range check, so the position of every kind must stay below kVariantCount.
std::size_t index_of(Kind k) {
    return static_cast<std::size_t>(k);
}

// The fixed texts live scrambled in the executable and are assembled on each use.
std::string fixed_text(const char* role, Kind k) {
    // The key joins role and position, so the user text of the kind at position 3 is looked up as
    // "error_u_3". Reordering Kind would attach texts to the wrong errors. A key that is not found
    // yields an empty string instead of a failure.
    return constants::lookup(fmt::format("error_{}_{}", role, index_of(k))).value_or(std::string());
}
std::string detail_text(Kind k) {
    return fixed_text("d", k);
}
std::string user_text(Kind k) {
    return fixed_text("u", k);
}
// ProcessExited without an exit code: the automatic restart gave up.
std::string process_exited_no_code_text() {
    // This text has a key of its own because a position selects just one user text; user_message
    // picks it when there is neither an exit code nor a core error.
    return constants::lookup("error_u_7b").value_or(std::string());
}

}  // namespace

std::string_view category_word(ErrorCategory c) {
    switch (c) {
        case ErrorCategory::Core:
            return "core";
        case ErrorCategory::Permission:
            return "permission";
        case ErrorCategory::Runtime:
            return "runtime";
        case ErrorCategory::Network:
            return "network";
        case ErrorCategory::Config:
            return "config";
        case ErrorCategory::Mobile:
            return "mobile";
        case ErrorCategory::Browser:
            return "browser";
    }
    // Reached only by a value outside the enumerators. Having no default in the switch lets the
    // compiler warn when a new category is not handled.
    return "runtime";
}

// --- constructors ---

#define CORVESSA_SIMPLE_VARIANT(fn, kind) \
    AppError AppError::fn() {             \
        return AppError(Kind::kind);      \
    }
// The single text goes into text1_, the member that user_message appends for these kinds.
#define CORVESSA_TEXT_VARIANT(fn, kind)       \
    AppError AppError::fn(std::string text) { \
        AppError e(Kind::kind);               \
        e.text1_ = std::move(text);           \
        return e;                             \
    }
// Neither display nor user_message prints the source; a caller that wants the underlying cause
// reads it through source().
#define CORVESSA_SOURCE_VARIANT(fn, kind)                      \
    AppError AppError::fn(std::optional<SourceError> source) { \
        AppError e(Kind::kind);                                \
        e.source_ = std::move(source);                         \
        return e;                                              \
    }

// Moving a kind to the text form also calls for a case in user_message, since its default prints
// the fixed text alone and would drop the payload.
CORVESSA_SOURCE_VARIANT(core_1001, Core1001)
CORVESSA_SIMPLE_VARIANT(core_1002, Core1002)
CORVESSA_TEXT_VARIANT(permission_denied, PermissionDenied)
CORVESSA_SOURCE_VARIANT(permission_2002, Permission2002)
CORVESSA_SIMPLE_VARIANT(permission_2003, Permission2003)
CORVESSA_SIMPLE_VARIANT(permission_2004, Permission2004)
CORVESSA_SIMPLE_VARIANT(process_not_ready, ProcessNotReady)
CORVESSA_TEXT_VARIANT(internal, Internal)
CORVESSA_TEXT_VARIANT(network_4001, Network4001)
CORVESSA_SOURCE_VARIANT(network_4002, Network4002)
CORVESSA_SOURCE_VARIANT(request_failed, RequestFailed)
CORVESSA_TEXT_VARIANT(forbidden, Forbidden)
CORVESSA_SIMPLE_VARIANT(token_expired, TokenExpired)
CORVESSA_SIMPLE_VARIANT(timeout, Timeout)
CORVESSA_SOURCE_VARIANT(remote_config_failed, RemoteConfigFailed)
CORVESSA_SIMPLE_VARIANT(network_4008, Network4008)
CORVESSA_TEXT_VARIANT(config_read_error, ConfigReadError)
CORVESSA_SIMPLE_VARIANT(mobile_6001, Mobile6001)
CORVESSA_SIMPLE_VARIANT(mobile_6002, Mobile6002)
CORVESSA_TEXT_VARIANT(browser_7001, Browser7001)
CORVESSA_SIMPLE_VARIANT(browser_7002, Browser7002)
CORVESSA_TEXT_VARIANT(browser_7003, Browser7003)
CORVESSA_TEXT_VARIANT(browser_7004, Browser7004)
CORVESSA_SIMPLE_VARIANT(browser_7005, Browser7005)

#undef CORVESSA_SIMPLE_VARIANT
#undef CORVESSA_TEXT_VARIANT
#undef CORVESSA_SOURCE_VARIANT

AppError AppError::core_1003(std::string required, std::string found) {
    AppError e(Kind::Core1003);
    // The order matters: user_message prints text1_ as what is needed and text2_ as what was
    // found.
    e.text1_ = std::move(required);
    e.text2_ = std::move(found);
    return e;
}

AppError AppError::process_exited(std::optional<std::int32_t> exit_code, std::string core_error) {
    AppError e(Kind::ProcessExited);
    // number_ stays empty when there is no exit code, and user_message words the error by that
    // absence. An exit code of 0 is still a value and is printed.
    if (exit_code) e.number_ = *exit_code;
    e.text1_ = std::move(core_error);
    return e;
}

AppError AppError::config_error(std::string text, std::optional<std::uint64_t> line) {
    AppError e(Kind::ConfigError);
    e.text1_ = std::move(text);
    // The line number shares the signed member used for exit codes; user_message casts it back, so
    // the value survives the round trip.
    if (line) e.number_ = static_cast<std::int64_t>(*line);
    return e;
}

AppError AppError::validation(std::string field, std::string message) {
    AppError e(Kind::Validation);
    // display shows only the field name, while user_message shows the field and the message.
    e.text1_ = std::move(field);
    e.text2_ = std::move(message);
    return e;
}

AppError AppError::from_io(const std::error_code& ec) {
    // Only in these two categories is the value an operating-system error number. ENOENT gives its
    // message followed by "(os error 2)"; other categories give the message alone.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return internal(fmt::format("{} (os error {})", ec.message(), ec.value()));
    }
    return internal(ec.message());
}

AppError AppError::from_errno(int err) {
    return from_io(std::error_code(err, std::system_category()));
}

// --- rendering ---

std::uint16_t AppError::code() const {
    return kCodes[index_of(kind_)];
}
ErrorCategory AppError::category() const {
    return kCategories[index_of(kind_)];
}

// Adds a payload for three kinds only. An exit code or a config line number does not appear here,
// just in user_message.
std::string AppError::display() const {
    std::string d = detail_text(kind_);
    switch (kind_) {
        case Kind::ConfigError:
            return fmt::format("{}: {}", d, text1_);
        case Kind::Validation:
            return fmt::format("{} ({})", d, text1_);
        case Kind::ProcessExited:
            if (!text1_.empty()) return fmt::format("{}: {}", d, text1_);
            return d;
        default:
            return d;
    }
}

std::string AppError::user_message() const {
    std::string u = user_text(kind_);
    switch (kind_) {
        case Kind::Core1003:
            return fmt::format("{}，需要 {} 但找到 {}", u, text1_, text2_);
        case Kind::PermissionDenied:
        case Kind::Internal:
        case Kind::Forbidden:
        case Kind::ConfigReadError:
        case Kind::Browser7001:
        case Kind::Browser7003:
        case Kind::Browser7004:
            return fmt::format("{}: {}", u, text1_);
        case Kind::ProcessExited:
            // The case with both parts comes first, since each later test looks at one part alone.
            // Exit code 1 with a core error prints both; without the core error the text ends
            // after the code.
            if (number_ && !text1_.empty()) return fmt::format("{} (退出码: {}): {}", u, *number_, text1_);
            if (number_) return fmt::format("{} (退出码: {})", u, *number_);
            if (!text1_.empty()) return fmt::format("{}: {}", u, text1_);
            return process_exited_no_code_text();
        case Kind::Network4001:
            return fmt::format("{} {}，请切换其他节点", u, text1_);
        case Kind::ConfigError:
            if (number_)
                return fmt::format("{} (行 {}): {}", u, static_cast<std::uint64_t>(*number_), text1_);
            return fmt::format("{}: {}", u, text1_);
        case Kind::Validation:
            return fmt::format("{} ({}): {}", u, text1_, text2_);
        default:
            return u;
    }
}

// Callable only on a temporary or a moved-from-name error, which it passes on by move, so it can
// end a chain begun by a factory. Code, category, display and user_message are unaffected; only
// the JSON message changes.
AppError AppError::with_panel_message(std::string words) && {
    panel_message_ = std::move(words);
    return std::move(*this);
}

std::string AppError::to_json_string() const {
    // Prepared before the try block so that the handler has nothing left to build. If the JSON
    // cannot be made, the caller receives this plain text instead of an object.
    std::string fallback = display();
    try {
        // The ordered type keeps the keys as inserted, where the default one would sort them by
        // name.
        nlohmann::ordered_json j;
        // The code travels as text with a prefix: 4003 is written as "E4003".
        j["code"] = fmt::format("E{}", code());
        j["category"] = std::string(category_word(category()));
        j["message"] = panel_message_ ? *panel_message_ : user_message();
        j["details"] = display();
        j["timestamp"] = time::now_millis();
        // Payload texts come from files, the network and the system; a byte sequence that is
        // not UTF-8 is written as U+FFFD so the page still receives the code and category.
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return fallback;
    }
}

}  // namespace corvessa::utils::error
