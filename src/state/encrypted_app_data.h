// The application-data file: "CAPP" followed by the Base64 text of the record's compact JSON,
// each byte XOR-ed with a 32-byte key. It holds the panel login and the instance-state record.
// One process-wide manager reads it lazily, keeps the record in memory and rewrites the whole
// file after every change.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "models/v2board/user.h"
#include "state/file.h"
#include "utils/error.h"

namespace corvessa::state::encrypted_app_data {

using models::v2board::user::AuthCredentials;

struct EncryptedAppData {
    std::uint32_t version = 1;
    std::optional<AuthCredentials> credentials;
    file::StateFileContent state;

    bool operator==(const EncryptedAppData&) const = default;
};

// Compact JSON with keys version, credentials, state (in that order).
std::string to_json_text(const EncryptedAppData& data);
// Reads the JSON record: any key order, unknown keys ignored, "credentials" may be missing.
// Failure: ConfigError (5001) "解析数据失败: <reason>".
Result<EncryptedAppData> from_json_text(std::string_view text);

// "CAPP" + Base64(json XOR key).
std::string encrypt(std::string_view json);
std::array<std::uint8_t, 32> derive_app_data_key();

class EncryptedAppDataManager {
public:
    // The record at creation: version 1, no credentials, the default state record.
    EncryptedAppDataManager();

    Status ensure_loaded();
    Status load_internal();
    Status save();
    // <user data dir>/<identifier>/<file name> with an application handle, else
    // <user data dir or ".">/com.core.corvessa/<second file name>. Computed on every call.
    std::filesystem::path get_file_path() const;

    std::optional<AuthCredentials> load_credentials();
    Status save_credentials(const AuthCredentials& credentials);
    Status delete_credentials();
    Status set_metadata(std::string key, std::string value);
    std::optional<std::string> get_metadata(std::string_view key) const;

    // A copy of the record in memory.
    EncryptedAppData snapshot() const;

private:
    // Loads first so a change never overwrites a stored record that was not read yet; a
    // damaged file is logged and then replaced by the save that follows.
    void load_before_change();

    mutable std::shared_mutex data_mutex_;
    EncryptedAppData data_;  // guarded by data_mutex_
    mutable std::shared_mutex loaded_mutex_;
    bool loaded_ = false;  // guarded by loaded_mutex_
    const bool auto_save_ = true;
    // Serialises whole saves, so the last save to finish wrote the newest record.
    std::mutex save_mutex_;
};

// The shared manager, created on first use.
EncryptedAppDataManager& ENCRYPTED_APP_DATA_MANAGER();
// Drops the shared manager so the next use builds a fresh one. Tests only: nothing else may
// hold a reference to the old one.
void reset_manager_for_testing();

}  // namespace corvessa::state::encrypted_app_data
