/*
 * Keeps one record in memory and mirrors it to one file. Loading checks the prefix, undoes the
 * Base64 and the XOR, parses the JSON into a separate record and swaps that in only when all of it
 * was valid; saving runs the same steps backwards. A change first makes sure the file was loaded,
 * then edits the record under data_mutex_, and saves after letting go of it. Where two locks are
 * held together, save_mutex_ comes before data_mutex_.
 */
#include "state/encrypted_app_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "constants.h"
#include "platform/app_handle.h"
#include "state/record_reader.h"
#include "utils/base64.h"
#include "utils/file.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/scramble.h"
#include "utils/utf8.h"

namespace corvessa::state::encrypted_app_data {

namespace {

using namespace record_reader;

constexpr std::string_view kMagic = "CAPP";
constexpr const char* kFallbackDirName = "com.core.corvessa";

std::string io_text(int err) {
    return AppError::from_errno(err).text();
}

// Creates `dir` and its missing ancestors, each new one owner-only (0700).
std::error_code create_private_dirs(const std::filesystem::path& dir) {
    // Collected from the deepest upwards, then created in reverse: for /a/b/c with only /a present
    // the list is /a/b/c, /a/b, and /a/b is made first.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
        // The root is its own parent, so the climb would not end if even the root could not be
        // examined. A relative path ends at the empty parent instead.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another thread or process may have made the directory since
        // the check above.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::system_category()};
    }
    return {};
}

// Writes `text` whole to an owner-only file (temporary file and rename): a crash or a full disk
// leaves either the old file or the new one, never a mix.
Status write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    if (const int err = corvessa::utils::file::write_private_atomically(path, text))
        return AppError::internal("写入加密文件失败: " + io_text(err));
    return {};
}

Json credentials_to_json(const AuthCredentials& c) {
    Json j = Json::object();
    j["token"] = c.token;
    j["auth_data"] = c.auth_data;
    j["saved_at"] = c.saved_at;
    return j;
}

AuthCredentials credentials_from_json(const Json& v, std::string_view path) {
    constexpr std::string_view kRecord = "AuthCredentials";
    require_object(v, kRecord, path);
    AuthCredentials c;
    c.token = read_string(required(v, "token", kRecord), join_path(path, "token"));
    c.auth_data = read_string(required(v, "auth_data", kRecord), join_path(path, "auth_data"));
    c.saved_at = read_i64(required(v, "saved_at", kRecord), join_path(path, "saved_at"));
    return c;
}

std::atomic<EncryptedAppDataManager*> g_manager{nullptr};
std::mutex g_manager_mutex;

}  // namespace

std::string to_json_text(const EncryptedAppData& data) {
    Json j = Json::object();
    j["version"] = data.version;
    // Absent credentials are written as an explicit null, so the key is present in every saved
    // text.
    j["credentials"] = data.credentials ? credentials_to_json(*data.credentials) : Json(nullptr);
    j["state"] = file::to_json(data.state);
    // Strict: a text that is not UTF-8 fails the save rather than being altered on disk.
    return j.dump();
}

Result<EncryptedAppData> from_json_text(std::string_view text) {
    auto parsed = utils::json::parse(text);
    if (!parsed) {
        // The parser quotes the text it read last, which may be part of the stored token; the
        // reason ends up in log lines, so it stops before the quote.
        std::string reason = parsed.error().text();
        if (auto pos = reason.find("; last read: "); pos != std::string::npos) reason.erase(pos);
        return AppError::config_error("解析数据失败: " + reason);
    }
    const Json& v = *parsed;
    constexpr std::string_view kRecord = "EncryptedAppData";
    // The field readers report a bad value by throwing RecordError, which becomes a Result here,
    // so callers get the error as a value.
    try {
        require_object(v, kRecord, "");
        EncryptedAppData data;
        data.version = read_u32(required(v, "version", kRecord), "version");
        data.credentials = read_optional(v, "credentials", "", credentials_from_json);
        // state_from_json catches its own RecordErrors, so its failure arrives as a Result and
        // needs this separate check to get the same message prefix.
        auto state = file::state_from_json(required(v, "state", kRecord), "state");
        if (!state) return AppError::config_error("解析数据失败: " + state.error().text());
        data.state = std::move(*state);
        return data;
    } catch (const RecordError& e) {
        return AppError::config_error(std::string("解析数据失败: ") + e.what());
    }
}

std::array<std::uint8_t, 32> derive_app_data_key() {
    return utils::scramble::key_from_material(constants::app_data_key_material());
}

std::string encrypt(std::string_view json) {
    const auto key = derive_app_data_key();
    std::string out(kMagic);
    out += utils::base64::encode(utils::scramble::xor_copy(json, key));
    return out;
}

// --- manager ---

EncryptedAppDataManager::EncryptedAppDataManager() {
    // This record, with the current time and process id, is what stays in use when no file exists;
    // a successful load replaces it whole.
    data_.state = file::StateFileContent::make_default();
}

// The fallback is taken both when there is no application handle and when the handle has no user
// data directory. The two branches use different file names.
std::filesystem::path EncryptedAppDataManager::get_file_path() const {
    if (const platform::AppHandle* handle = platform::app_handle()) {
        if (auto dir = handle->user_data_dir())
            return *dir / handle->identifier() / constants::app_data_file_name();
    }
    std::filesystem::path base = platform::xdg_data_home().value_or(std::filesystem::path("."));
    return base / kFallbackDirName / constants::app_data_fallback_file_name();
}

// loaded_ is set only after load_internal succeeds, so a failed load is tried again on the next
// call. A missing file counts as success.
Status EncryptedAppDataManager::ensure_loaded() {
    {
        std::shared_lock lock(loaded_mutex_);
        if (loaded_) return {};
    }
    Status st = load_internal();
    if (!st) return st;
    std::unique_lock lock(loaded_mutex_);
    loaded_ = true;
    return {};
}

Status EncryptedAppDataManager::load_internal() {
    const std::filesystem::path path = get_file_path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        CLOG_INFO("No existing data, using default");
        // The record made by the constructor stays in place, and the first save creates the file.
        return {};
    }

    auto read = utils::file::read_whole(path);
    if (const int* err = std::get_if<int>(&read))
        return AppError::internal("读取加密文件失败: " + io_text(*err));
    const std::string text = std::get<std::string>(std::move(read));
    if (!utils::utf8::is_valid(text))
        return AppError::internal("读取加密文件失败: stream did not contain valid UTF-8");

    if (text.size() < kMagic.size() || std::string_view(text).substr(0, kMagic.size()) != kMagic)
        return AppError::internal("无效的加密文件格式");

    auto decoded = utils::base64::decode(std::string_view(text).substr(kMagic.size()));
    if (!decoded) return AppError::internal("Base64 解码失败: " + decoded.error().text());
    // XOR with the same key undoes itself: the opening brace 0x7B with a key byte 0x1F is stored
    // as 0x64, and 0x64 with 0x1F gives 0x7B again.
    utils::scramble::xor_in_place(*decoded, derive_app_data_key());

    auto parsed = from_json_text(*decoded);
    if (!parsed) return std::move(parsed).error();
    {
        // Reading and parsing are done by now, so the lock covers just the move, and a reader sees
        // either the old record or the new one. On the error returns above, data_ is unchanged.
        std::unique_lock lock(data_mutex_);
        data_ = std::move(*parsed);
    }
    CLOG_INFO("Encrypted app data loaded");
    return {};
}

Status EncryptedAppDataManager::save() {
    const std::filesystem::path path = get_file_path();
    if (std::error_code ec = create_private_dirs(path.parent_path()))
        return AppError::internal("创建目录失败: " + AppError::from_io(ec).text());

    // Taken before the record is read: a save that had to wait here writes the record as it is
    // after the wait, not an older text.
    std::lock_guard save_lock(save_mutex_);
    // Held until the file is written. Readers carry on meanwhile, but a change to the record waits
    // for the disk.
    std::shared_lock data_lock(data_mutex_);
    std::string json;
    // Serialising throws on text that is not UTF-8; the failure is returned before the file is
    // touched.
    try {
        json = to_json_text(data_);
    } catch (const std::exception& e) {
        return AppError::internal(std::string("序列化数据失败: ") + e.what());
    }
    Status st = write_file_atomically(path, encrypt(json));
    if (!st) return st;
    CLOG_DEBUG("Encrypted app data saved");
    return {};
}

void EncryptedAppDataManager::load_before_change() {
    if (Status st = ensure_loaded(); !st) CLOG_WARN("Failed to ensure loaded: {}", st.error().display());
}

std::optional<AuthCredentials> EncryptedAppDataManager::load_credentials() {
    if (Status st = ensure_loaded(); !st) {
        CLOG_WARN("Failed to ensure loaded: {}", st.error().display());
        return std::nullopt;
    }
    std::shared_lock lock(data_mutex_);
    return data_.credentials;
}

Status EncryptedAppDataManager::save_credentials(const AuthCredentials& credentials) {
    // Stricter than delete_credentials and set_metadata, which log a failed load and go on: here
    // nothing is changed or written.
    if (Status st = ensure_loaded(); !st) return st;
    {
        // The inner block releases the lock before save() runs, because save() locks the same
        // mutex and would otherwise block on its own thread.
        std::unique_lock lock(data_mutex_);
        data_.credentials = credentials;
    }
    if (auto_save_) {
        // A failed save is returned to the caller, yet the new credentials stay in memory and go
        // out with the next successful save.
        if (Status st = save(); !st) return st;
    }
    CLOG_INFO("Credentials saved to {}", utils::file::quoted(get_file_path()));
    return {};
}

Status EncryptedAppDataManager::delete_credentials() {
    load_before_change();
    {
        std::unique_lock lock(data_mutex_);
        data_.credentials.reset();
    }
    if (auto_save_) {
        if (Status st = save(); !st) return st;
    }
    CLOG_INFO("Credentials deleted");
    return {};
}

Status EncryptedAppDataManager::set_metadata(std::string key, std::string value) {
    load_before_change();
    {
        std::unique_lock lock(data_mutex_);
        data_.state.metadata.insert_or_assign(std::move(key), std::move(value));
        // Moved forward by metadata changes only; saving or deleting credentials leaves the time
        // as it was.
        data_.state.updated_at = utils::time::now();
    }
    if (auto_save_) return save();
    return {};
}

// Looks only at the record in memory and never loads the file, so callers need ensure_loaded()
// first. Before that, a stored key is reported as absent.
std::optional<std::string> EncryptedAppDataManager::get_metadata(std::string_view key) const {
    std::shared_lock lock(data_mutex_);
    auto it = data_.state.metadata.find(std::string(key));
    if (it == data_.state.metadata.end()) return std::nullopt;
    return it->second;
}

EncryptedAppData EncryptedAppDataManager::snapshot() const {
    std::shared_lock lock(data_mutex_);
    return data_;
}

EncryptedAppDataManager& ENCRYPTED_APP_DATA_MANAGER() {
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished object, and later calls skip the mutex.
    if (EncryptedAppDataManager* m = g_manager.load(std::memory_order_acquire)) return *m;
    std::lock_guard lock(g_manager_mutex);
    // Another thread may have built the manager while this one waited. The mutex already gives the
    // ordering, so a relaxed load is enough.
    if (EncryptedAppDataManager* m = g_manager.load(std::memory_order_relaxed)) return *m;
    auto* m = new EncryptedAppDataManager();  // kept until exit
    g_manager.store(m, std::memory_order_release);
    return *m;
}

void reset_manager_for_testing() {
    std::lock_guard lock(g_manager_mutex);
    // Deleting null does nothing, so a reset without a manager has no effect.
    delete g_manager.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace corvessa::state::encrypted_app_data
