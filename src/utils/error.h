// The one error type of the program and the value-or-error result every fallible
// operation returns. Nothing is thrown across module boundaries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace corvessa::utils::error {

enum class ErrorCategory : std::uint8_t { Core, Permission, Runtime, Network, Config, Mobile, Browser };

// The lower-case word the JSON error string carries for a category ("core", ...).
std::string_view category_word(ErrorCategory c);

// An opaque lower-level error kept for logging only: its text and the chain of causes.
struct SourceError {
    std::string text;
    std::vector<std::string> causes;  // outermost first, not including `text`
};

class AppError {
public:
    // Index order is part of the format: codes and categories are looked up by it.
    enum class Kind : std::uint8_t {
        Core1001,
        Core1002,
        Core1003,
        PermissionDenied,
        Permission2002,
        Permission2003,
        Permission2004,
        ProcessExited,
        ProcessNotReady,
        Internal,
        Network4001,
        Network4002,
        RequestFailed,
        Forbidden,
        TokenExpired,
        Timeout,
        RemoteConfigFailed,
        Network4008,
        ConfigError,
        Validation,
        ConfigReadError,
        Mobile6001,
        Mobile6002,
        Browser7001,
        Browser7002,
        Browser7003,
        Browser7004,
        Browser7005,
    };

    // Constructors by variant, each with its payload.
    static AppError core_1001(std::optional<SourceError> source = std::nullopt);
    static AppError core_1002();
    static AppError core_1003(std::string required, std::string found);
    static AppError permission_denied(std::string text);
    static AppError permission_2002(std::optional<SourceError> source = std::nullopt);
    static AppError permission_2003();
    static AppError permission_2004();
    // `core_error`: the last error the process wrote before it ended, when it wrote one.
    static AppError process_exited(std::optional<std::int32_t> exit_code, std::string core_error = {});
    static AppError process_not_ready();
    static AppError internal(std::string text);
    static AppError network_4001(std::string text);
    static AppError network_4002(std::optional<SourceError> source = std::nullopt);
    static AppError request_failed(std::optional<SourceError> source = std::nullopt);
    static AppError forbidden(std::string text);
    static AppError token_expired();
    static AppError timeout();
    static AppError remote_config_failed(std::optional<SourceError> source = std::nullopt);
    static AppError network_4008();
    static AppError config_error(std::string text, std::optional<std::uint64_t> line = std::nullopt);
    static AppError validation(std::string field, std::string message);
    static AppError config_read_error(std::string text);
    static AppError mobile_6001();
    static AppError mobile_6002();
    static AppError browser_7001(std::string text);
    static AppError browser_7002();
    static AppError browser_7003(std::string text);
    static AppError browser_7004(std::string text);
    static AppError browser_7005();

    // An I/O failure becomes Internal carrying the system's description,
    // e.g. "No such file or directory (os error 2)".
    static AppError from_io(const std::error_code& ec);
    static AppError from_errno(int err);

    Kind kind() const { return kind_; }
    std::uint16_t code() const;
    ErrorCategory category() const;

    std::string display() const;         // detail text
    std::string user_message() const;    // text for the person at the screen
    std::string to_json_string() const;  // {"code","category","message","details","timestamp"}

    // The panel's own words for a refusal ("邮箱或密码错误"). When set they are the "message" of
    // the JSON error string, in place of the fixed user text around them; the code, the detail
    // text and the log lines stay those of the variant. A 3003 wrapping keeps them.
    AppError with_panel_message(std::string words) &&;
    const std::optional<std::string>& panel_message() const { return panel_message_; }

    // Payload access (empty / nullopt where the variant has none).
    const std::string& text() const { return text1_; }
    const std::string& text2() const { return text2_; }
    const std::optional<SourceError>& source() const { return source_; }
    std::optional<std::int64_t> number() const { return number_; }

    bool operator==(const AppError& o) const {
        return kind_ == o.kind_ && text1_ == o.text1_ && text2_ == o.text2_ && number_ == o.number_;
    }

private:
    explicit AppError(Kind k) : kind_(k) {}
    Kind kind_;
    std::string text1_;
    std::string text2_;
    std::optional<std::int64_t> number_;  // exit code or line number
    std::optional<SourceError> source_;
    std::optional<std::string> panel_message_;
};

}  // namespace corvessa::utils::error

namespace corvessa {

using utils::error::AppError;

// Value or AppError. Deliberately small: ok(), value(), error(), and moves.
template <class T>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}         // NOLINT
    Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const AppError& error() const& { return std::get<1>(v_); }
    AppError&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, AppError> v_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(AppError error) : err_(std::move(error)) {}  // NOLINT
    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    const AppError& error() const& { return *err_; }
    AppError&& error() && { return std::move(*err_); }

private:
    std::optional<AppError> err_;
};

using Status = Result<void>;

}  // namespace corvessa
