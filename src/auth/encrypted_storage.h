// The subscription file: "sub.yaml" in the application data directory, plain UTF-8 text,
// owner read/write only. An older enciphered form (a 4-byte marker, then AES-256-GCM) is read
// and rewritten as plain text the first time it is loaded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace corvessa::auth::encrypted_storage {

// <data dir>/<identifier>/sub.yaml with an application handle; before it,
// <data dir>/<display name lower-cased>/<fallback name>; without a data directory,
// ./<local fallback name>. Touches no file.
std::filesystem::path get_subscription_path();

class EncryptedSubscriptionStorage {
public:
    // The text; none when nothing is at the path. Internal (3003) errors: "读取订阅失败: {}",
    // "订阅内容编码错误: {}", "无效的加密文件格式", "加密密钥无效: {}", "解密失败: {}",
    // "转换订阅文件失败: {}".
    static Result<std::optional<std::string>> load();
    static Result<std::optional<std::string>> load_from(const std::filesystem::path& path);

    // Writes the text whole: parent directories created, a new 0600 file beside the target,
    // flushed and renamed over it (replacing any earlier file, whatever its mode). Overlapping
    // saves never mix: the file is one of them whole. Internal (3003) error on failure.
    static Status save(std::string_view text);
    static Status save_to(const std::filesystem::path& path, std::string_view text);
};

// The older enciphered form of `plain` (tests write legacy files with it).
std::string encipher_legacy(std::string_view plain);

}  // namespace corvessa::auth::encrypted_storage
