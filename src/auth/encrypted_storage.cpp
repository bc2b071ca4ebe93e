/*
 * Keeps the subscription text in a file and converts the older AES-256-GCM form to plain text when
 * it meets one. load and save choose the path and hand over to load_from and save_to, which work
 * on any path. load_from looks for the marker at the start: with it the content is deciphered,
 * checked and written back as plain text, so the next load reads it directly; without it the
 * content is returned as it stands. save_to writes plain text only. encipher_legacy builds the
 * older layout that decipher_legacy takes apart: marker, ciphertext, tag.
 */
#include "auth/encrypted_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "constants.h"
#include "platform/app_handle.h"
#include "utils/file.h"
#include "utils/logger.h"
#include "utils/scramble.h"
#include "utils/utf8.h"

namespace corvessa::auth::encrypted_storage {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTagSize = 16;
// Every legacy file used the same nonce.
constexpr std::array<unsigned char, 12> kLegacyNonce = {'Q', 'm', 'P', 'e', 'l', 'k',
                                                        'o', 'R', 'a', 'w', '%', 0};

std::string io_text(int err) {
    return AppError::from_errno(err).text();
}

// Changes only A to Z, whatever the locale; the bytes of a multi-byte UTF-8 character pass through
// unchanged.
std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    });
    return s;
}

const char* kNotUtf8 = "stream did not contain valid UTF-8";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The 32 bytes are the key size AES-256 needs. Both directions derive the key here, so changed
// material would leave existing enciphered files unreadable.
std::array<std::uint8_t, 32> legacy_key() {
    return utils::scramble::key_from_material(constants::subscription_legacy_key_material());
}

// AES-256-GCM of the bytes after the marker; the error text of the failed step.
Result<std::string> decipher_legacy(std::string_view content) {
    const std::string marker = constants::subscription_legacy_marker();
    if (content.size() < marker.size() || content.substr(0, marker.size()) != marker)
        return AppError::internal("无效的加密文件格式");
    std::string_view sealed = content.substr(marker.size());
    const auto key = legacy_key();
    // The smart pointer frees the context on every early return below. No nonce length is set
    // because 12 bytes is the GCM default.
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), kLegacyNonce.data()) != 1)
        return AppError::internal("加密密钥无效: cipher set-up refused the key");
    // Must come before the subtraction, which is unsigned and would wrap to a huge length. With
    // 100 sealed bytes, 84 are ciphertext and 16 the tag; with exactly 16, n is 0 and only the tag
    // is checked.
    if (sealed.size() < kTagSize)
        return AppError::internal("解密失败: aead::Error (input shorter than the tag)");
    const std::size_t n = sealed.size() - kTagSize;
    std::string plain(n, '\0');
    int out_len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    if (n > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &out_len, in,
                                   static_cast<int>(n)) != 1)
        return AppError::internal("解密失败: aead::Error");
    // The tag is copied because the control call takes a non-const pointer. It has to be set
    // before the final step, which compares it; until that step succeeds the bytes in plain are
    // unverified, and the failure returns drop them.
    std::array<unsigned char, kTagSize> tag{};
    std::copy(in + n, in + n + kTagSize, tag.begin());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1)
        return AppError::internal("解密失败: aead::Error");
    int final_len = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + out_len,
                            &final_len) != 1)
        return AppError::internal("解密失败: aead::Error");
    plain.resize(static_cast<std::size_t>(out_len + final_len));
    return plain;
}

// Writes `text` whole to an owner-only file (temporary file and rename).
Status write_private_atomically(const fs::path& path, std::string_view text) {
    // The helper returns an errno value, with 0 for success.
    if (const int err = corvessa::utils::file::write_private_atomically(path, text))
        return AppError::internal("写入订阅失败: " + io_text(err));
    return {};
}

}  // namespace

// Tries the application's user data directory, then the XDG data home, then the working directory.
// The choice depends on which directory is known, not on where a file already exists, so a file
// saved under one is not looked for under another. A handle without a data directory falls through
// to the next choice.
fs::path get_subscription_path() {
    if (const platform::AppHandle* handle = platform::app_handle()) {
        if (auto dir = handle->user_data_dir())
            return *dir / handle->identifier() / constants::subscription_file_name();
    }
    if (auto dir = platform::xdg_data_home())
        return *dir / lower_ascii(constants::display_name()) / constants::subscription_fallback_file_name();
    return fs::path(".") / constants::subscription_local_file_name();
}

Result<std::optional<std::string>> EncryptedSubscriptionStorage::load() {
    return load_from(get_subscription_path());
}

Result<std::optional<std::string>> EncryptedSubscriptionStorage::load_from(const fs::path& path) {
    CLOG_DEBUG("Loading subscription from: {}", utils::file::quoted(path));
    struct stat st {};
    // A failed stat is a successful load with nothing in it. A file that exists but is empty goes
    // on instead, so callers must tell none from an empty text.
    if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();

    auto bytes = utils::file::read_whole(path);
    // The second alternative holds the errno of the failed read, the first the bytes.
    if (bytes.index() == 1) return AppError::internal("读取订阅失败: " + io_text(std::get<1>(bytes)));
    std::string content = std::get<0>(std::move(bytes));

    const std::string marker = constants::subscription_legacy_marker();
    if (content.size() > 3 && content.compare(0, marker.size(), marker) == 0) {
        CLOG_DEBUG("Converting encrypted subscription to plaintext");
        auto plain = decipher_legacy(content);
        if (!plain) return std::move(plain).error();
        // Checked before the rewrite, so content that deciphers to something other than UTF-8
        // leaves the enciphered file as it was.
        if (!utils::utf8::is_valid(*plain))
            return AppError::internal(fmt::format("订阅内容编码错误: {}", kNotUtf8));
        // Rewritten in place; the file keeps its permission bits.
        if (int err = utils::file::write_atomically(path, *plain); err != 0)
            return AppError::internal("转换订阅文件失败: " + io_text(err));
        return std::optional<std::string>(std::move(*plain));
    }
    if (!utils::utf8::is_valid(content))
        return AppError::internal(fmt::format("订阅内容编码错误: {}", kNotUtf8));
    return std::optional<std::string>(std::move(content));
}

Status EncryptedSubscriptionStorage::save(std::string_view text) {
    return save_to(get_subscription_path(), text);
}

Status EncryptedSubscriptionStorage::save_to(const fs::path& path, std::string_view text) {
    std::error_code ec;
    // A bare file name has no parent and nothing to create. The error_code overload reports
    // failure through ec instead of throwing, so it can be returned as a Status.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return AppError::internal("创建目录失败: " + AppError::from_io(ec).text());
    }
    return write_private_atomically(path, text);
}

std::string encipher_legacy(std::string_view plain) {
    const auto key = legacy_key();
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), kLegacyNonce.data());
    std::string out = constants::subscription_legacy_marker();
    // GCM ciphertext is as long as its plain text: 5 bytes in give the marker, 5 bytes and a
    // 16-byte tag.
    std::string sealed(plain.size(), '\0');
    int len = 0;
    if (!plain.empty())
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(sealed.data()), &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size()));
    int final_len = 0;
    EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(sealed.data()) + len, &final_len);
    sealed.resize(static_cast<std::size_t>(len + final_len));
    // The tag exists only after the final step, so it is fetched here and appended last, where
    // decipher_legacy expects it.
    std::array<unsigned char, kTagSize> tag{};
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data());
    out += sealed;
    out.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    return out;
}

}  // namespace corvessa::auth::encrypted_storage
