// The subscription file seen from the page: where it lives, whether it is there, its text, and
// its removal. None of these needs the panel or the stored sign-in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "commands/auth/api_client.h"

namespace corvessa::commands::auth {

// The path as text (bytes that are not UTF-8 become U+FFFD).
std::string get_subscription_path_text();
// True when the file system reports metadata for the path, symbolic links followed.
bool check_subscription_exists();
// Nothing at the path is success; a failed removal is 3003 around "删除订阅失败: {}".
Outcome<std::nullptr_t> delete_subscription_file();
// The text, or none without a file; the reader's failure as a 3003 error string.
Outcome<std::optional<std::string>> load_subscription();

}  // namespace corvessa::commands::auth
