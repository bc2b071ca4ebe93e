#include "commands/auth/subscription_files.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "auth/encrypted_storage.h"
#include "commands/auth/text_decode.h"

namespace corvessa::commands::auth {

namespace fs = std::filesystem;
using ::corvessa::auth::encrypted_storage::EncryptedSubscriptionStorage;
using ::corvessa::auth::encrypted_storage::get_subscription_path;

std::string get_subscription_path_text() {
    return utf8_lossy(get_subscription_path().string());
}

bool check_subscription_exists() {
    std::error_code ec;
    (void)fs::status(get_subscription_path(), ec);  // follows symbolic links
    return !ec;
}

Outcome<std::nullptr_t> delete_subscription_file() {
    const fs::path path = get_subscription_path();
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec) return nullptr;  // nothing there (or a dangling link): nothing to delete
    // unlink(2) refuses directories, as the removal of a file should (remove(3) would not).
    if (::unlink(path.c_str()) != 0) {
        const int err = errno;
        return wrap_error(AppError::internal("删除订阅失败: " + AppError::from_errno(err).text()));
    }
    return nullptr;
}

Outcome<std::optional<std::string>> load_subscription() {
    auto text = EncryptedSubscriptionStorage::load();
    if (!text) return wrap_error(text.error());
    return std::move(*text);
}

}  // namespace corvessa::commands::auth
