// Diagnostics for support: a ZIP archive of the recent log files, the settings without
// credentials and a record of the system and proxy state, optionally wrapped with a password in
// the "CORVESSA-ENC-V1" text form (a header line, then Base64 of the archive XOR-combined with
// the password: it hides the content from casual eyes, it does not protect it); the reverse of
// that wrapping; the diagnostic record itself; and the tail of the newest log file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "commands/system/proxy.h"
#include "commands/system/system_info.h"
#include "utils/error.h"

namespace corvessa::commands::system::diagnostics {

// Header line of a wrapped archive; support tools look for it byte for byte.
inline constexpr std::string_view kWrapHeader = "CORVESSA-ENC-V1\n";

struct DiagnosticExportOptions {
    bool include_logs = true;
    bool include_config = true;
    bool include_system_info = true;
    std::uint32_t log_days = 7;
    std::optional<std::string> password;
};
// camelCase keys, each optional; the reader's reason on a wrong type.
std::variant<DiagnosticExportOptions, std::string> options_from_json(const nlohmann::ordered_json& j);

struct DiagnosticExportResult {
    std::string file_path;
    std::uint64_t file_size = 0;
    bool encrypted = false;
    std::uint64_t file_count = 0;
    std::int64_t timestamp = 0;
};
// {"filePath","fileSize","encrypted","fileCount","timestamp"}
void to_json(nlohmann::ordered_json& j, const DiagnosticExportResult& r);

struct DiagnosticInfo {
    SystemInfo system;
    ProxyStatus proxy_status;
    std::string app_version;
    std::optional<std::string> core_version;
    std::optional<std::uint64_t> uptime;
};
// {"system","proxyStatus","appVersion","coreVersion","uptime"}
void to_json(nlohmann::ordered_json& j, const DiagnosticInfo& d);

// The settings JSON without "token", "auth_data", "password", "api_key" or "secret" at any depth
// and with every subscription URL replaced; text that is not JSON comes back unchanged.
std::string sanitize_config(std::string_view text);

// Writes the wrapped form of `input` to `output`. The password must not be empty.
Status encrypt_file(const std::filesystem::path& input, const std::filesystem::path& output,
                    std::string_view password);

Result<DiagnosticExportResult> export_diagnostic_archive(const DiagnosticExportOptions& options);
Result<std::string> export_diagnostic_logs();
Result<std::string> decrypt_diagnostic_file(const std::string& file_path, const std::string& password,
                                            const std::optional<std::string>& output_path);

DiagnosticInfo get_diagnostic_info();
// The last `max_lines` lines (default 200) of the "valdorin.*.log" files in the log folder: the
// newest file's, preceded by the older files' last lines while fewer than asked for.
Result<std::string> copy_recent_logs(std::optional<std::uint64_t> max_lines);

// export_diagnostic_archive, export_diagnostic_logs, decrypt_diagnostic_file,
// get_diagnostic_info, copy_recent_logs.
std::vector<CommandRow> rows();

}  // namespace corvessa::commands::system::diagnostics
