// Reads the stored subscription ("sub.yaml" in the application data directory) as text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "utils/error.h"

namespace corvessa::auth::subscription_reader {

// <data directory>/sub.yaml, or none when the data directory cannot be determined.
std::optional<std::filesystem::path> subscription_path();

// The subscription text; none when no file exists. Internal "读取订阅失败: {}" when the file
// cannot be read, "订阅内容编码错误: {}" when it is not UTF-8.
Result<std::optional<std::string>> load();
Result<std::optional<std::string>> load_from(const std::filesystem::path& path);

}  // namespace corvessa::auth::subscription_reader
