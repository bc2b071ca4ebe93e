/*
 * Locates the stored subscription and returns its text once it has passed a UTF-8 check. load
 * works out the path on each call and hands it to load_from, so nothing is cached between calls. A
 * missing data directory gives the same empty success as a missing file.
 */
#include "auth/subscription_reader.h"

#include <fmt/format.h>

#include "config/file_io.h"
#include "config/settings.h"
#include "config/utf8.h"

namespace corvessa::auth::subscription_reader {

namespace fs = std::filesystem;

std::optional<fs::path> subscription_path() {
    auto dir = config::settings::get_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "sub.yaml";
}

Result<std::optional<std::string>> load() {
    const auto path = subscription_path();
    if (!path) return std::optional<std::string>();
    return load_from(*path);
}

Result<std::optional<std::string>> load_from(const fs::path& path) {
    std::error_code ec;
    // The error_code overload reports a failed check through ec instead of throwing.
    if (!fs::exists(path, ec) || ec) return std::optional<std::string>();
    auto bytes = config::file_io::read_whole(path);
    // Index 1 holds the errno, index 0 the bytes.
    if (bytes.index() == 1)
        return AppError::internal(
            fmt::format("读取订阅失败: {}", AppError::from_errno(std::get<1>(bytes)).text()));
    if (!config::utf8::is_valid(std::get<0>(bytes)))
        return AppError::internal("订阅内容编码错误: stream did not contain valid UTF-8");
    return std::optional<std::string>(std::get<0>(std::move(bytes)));
}

}  // namespace corvessa::auth::subscription_reader
