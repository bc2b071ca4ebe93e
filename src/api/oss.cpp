/*
 * Obtains the object-storage configuration and holds the API address chosen from it. A request is
 * answered from the metadata cache while that is fresh; otherwise the link list is deciphered, the
 * links are raced, and the winner's parsed document is cached and returned. The selected base and
 * path sit in one process-wide slot behind a reader-writer lock, apart from the cache. Cache
 * trouble leads to a fetch or a warning, whereas a failure to decipher the links or to get an
 * answer reaches the caller as an error.
 */
#include "api/oss.h"

#include <mutex>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "constants.h"
#include "security/key_derive.h"
#include "state/file.h"
#include "utils/base64.h"
#include "utils/http_fetch.h"
#include "utils/logger.h"
#include "utils/time.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace corvessa::api::oss {

using models::config::OssConfig;

namespace {

// A function-local static is built on first use, and the language makes that thread-safe. This
// mutex must be held for each access to `links_override`.
std::mutex& links_override_mutex() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& links_override() {
    static std::optional<std::string> v;
    return v;
}

std::string joined(const std::vector<std::string>& v) {
    std::string out = "[";
    // For log lines only: two links give ["a", "b"], and quotes inside a link are not escaped.
    for (std::size_t i = 0; i < v.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", v[i]);
    return out + "]";
}

// Age of an RFC 3339 moment in whole seconds, truncated toward zero; nullopt when unreadable.
std::optional<std::int64_t> age_seconds(std::string_view stamp) {
    auto t = utils::time::parse_rfc3339(stamp);
    if (!t) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(utils::time::now() - t.value()).count();
}

}  // namespace

// --- selected API configuration ---

ApiConfigSlot& GLOBAL_API_CONFIG() {
    static ApiConfigSlot slot;
    return slot;
}

void set_global_api_config(std::string base, std::string path) {
    // Base and path are replaced together under the exclusive lock, so a reader cannot pair a new
    // base with an old path.
    std::unique_lock lock(GLOBAL_API_CONFIG().mutex);
    GLOBAL_API_CONFIG().value = std::make_pair(std::move(base), std::move(path));
}

std::optional<std::pair<std::string, std::string>> get_global_api_config() {
    // Returns a copy, so the caller keeps a consistent pair after the lock is released, even if
    // the selection changes.
    std::shared_lock lock(GLOBAL_API_CONFIG().mutex);
    return GLOBAL_API_CONFIG().value;
}

void reset_global_api_config_for_testing() {
    std::unique_lock lock(GLOBAL_API_CONFIG().mutex);
    GLOBAL_API_CONFIG().value.reset();
}

// --- the client ---

OssClient::OssClient() {
    utils::http::ClientConfig cfg;
    cfg.user_agent = "Corvessa/1.0";
    cfg.timeout = std::chrono::seconds(30);
    http_ = utils::http::Client(std::move(cfg));
}

void OssClient::set_enciphered_links_for_testing(std::optional<std::string> base64_text) {
    std::lock_guard lock(links_override_mutex());
    links_override() = std::move(base64_text);
}

std::array<std::uint8_t, 12> oss_links_nonce() {
    std::array<std::uint8_t, 12> nonce{};
    const std::string hex = constants::oss_links_nonce();
    // Two hex digits make one byte: "0aff" gives 10 and then 255. The second condition keeps each
    // step on a full pair; digits beyond the twelfth byte are not read.
    for (std::size_t i = 0; i < nonce.size() && 2 * i + 1 < hex.size(); ++i)
        nonce[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return nonce;
}

Result<std::vector<std::string>> decipher_link_list(std::string_view base64_text,
                                                    const std::array<std::uint8_t, 32>& key,
                                                    const std::array<std::uint8_t, 12>& nonce) {
    auto sealed = utils::base64::decode(base64_text);
    if (!sealed)
        return AppError::config_error(fmt::format("Failed to decode base64: {}", sealed.error().text()));
    const std::string& data = sealed.value();
    // The last 16 bytes are the authentication tag, so anything shorter cannot be a sealed text.
    // With 100 bytes, 84 are ciphertext and the tag starts at offset 84; exactly 16 bytes mean an
    // empty plaintext and, in the end, an empty list.
    if (data.size() < 16) return AppError::config_error("Decryption failed: aead::Error");

    std::string plain(data.size() - 16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return AppError::config_error("Failed to create cipher: out of memory");
    int len = 0;
    int total = 0;
    // The cipher is chosen first, then the nonce length, and only then are key and nonce given,
    // because the length must be known before the nonce is read.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1;
    if (!ok) {
        EVP_CIPHER_CTX_free(ctx);
        return AppError::config_error("Failed to create cipher: invalid key");
    }
    ok = EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                           reinterpret_cast<const unsigned char*>(data.data()),
                           static_cast<int>(plain.size())) == 1;
    total = len;
    std::string tag = data.substr(plain.size());
    // The tag has to be in place before the final call, which is where GCM compares it. Until that
    // call succeeds the decrypted bytes are unverified, so `plain` is not looked at before the
    // check of `ok`.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return AppError::config_error("Decryption failed: aead::Error");
    if (!utils::utf8::is_valid(plain))
        return AppError::config_error("Invalid UTF-8 after decryption: invalid utf-8 sequence");

    std::vector<std::string> links;
    std::string_view rest = plain;
    // The last piece has no bar after it: `substr` then takes all that is left, and the loop stops
    // after handling it. "a| b ||c" gives a, b and c.
    while (true) {
        const auto bar = rest.find('|');
        const std::string_view piece = utils::white_space::trim(rest.substr(0, bar));
        if (!piece.empty()) links.emplace_back(piece);
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return links;
}

Result<std::vector<std::string>> OssClient::decrypt_oss_links() const {
    std::optional<std::string> text;
    {
        // The lock covers only the copy; deciphering runs without it.
        std::lock_guard lock(links_override_mutex());
        text = links_override();
    }
    if (!text) text = constants::oss_links_enciphered();
    return decipher_link_list(*text, security::key_derive::derive_oss_key(), oss_links_nonce());
}

std::optional<OssConfig> OssClient::load_cached_config() const {
    auto& meta = state::file::STATE_FILE_MANAGER();
    const auto stamp = meta.get_metadata(kMetaOssCacheTime);
    if (!stamp) return std::nullopt;
    const auto age = age_seconds(*stamp);
    if (!age) return std::nullopt;
    // An age of exactly 300 seconds is still fresh. Every failure in this method counts as a miss,
    // not as an error.
    if (*age > kCacheLifetime.count()) {
        CLOG_DEBUG("OSS cache expired ({}s > {}s)", *age, kCacheLifetime.count());
        return std::nullopt;
    }
    const auto text = meta.get_metadata(kMetaOssConfig);
    if (!text) return std::nullopt;
    auto cfg = models::config::read_oss_config_text(*text);
    if (!cfg) return std::nullopt;
    CLOG_DEBUG("Loaded OSS config from cache ({}s old)", *age);
    return std::move(cfg).value();
}

Result<OssConfig> OssClient::fetch_oss_config_remote() const {
    auto links = decrypt_oss_links();
    if (!links) return std::move(links).error();
    CLOG_INFO("Got {} OSS links: {}", links->size(), joined(links.value()));
    // A list that deciphers properly can still be empty, for instance when it holds only bars and
    // spaces; that is reported here before any race starts.
    if (links->empty()) return AppError::config_error("No OSS links available");

    utils::http::FetchOptions options;
    options.timeout = kOssRaceTimeout;
    options.group_size = kOssRaceGroupSize;
    options.benchmark = false;
    utils::http::Parser<OssConfig> parser = [](const std::string& body) {
        return models::config::parse_oss_document(body);
    };
    auto winner = utils::http::fetch_fastest<OssConfig>(http_, links.value(), options, parser);
    if (!winner) return AppError::remote_config_failed(utils::error::SourceError{"All OSS links failed", {}});
    return std::move(winner->value);
}

Status OssClient::save_config_to_cache(const OssConfig& config) const {
    auto& meta = state::file::STATE_FILE_MANAGER();
    // The stamp is written only after the configuration, so a failed first write does not extend
    // the life of what was stored before.
    if (Status s = meta.set_metadata(std::string(kMetaOssConfig), models::config::write_oss_config(config));
        !s)
        return s;
    const std::string now = utils::time::format_rfc3339(utils::time::now(), utils::time::Fraction::Auto,
                                                        utils::time::Suffix::PlusZero);
    if (Status s = meta.set_metadata(std::string(kMetaOssCacheTime), now); !s) return s;
    CLOG_DEBUG("Saved OSS config to cache");
    return {};
}

Result<OssConfig> OssClient::get_oss_config() const {
    if (auto cached = load_cached_config()) {
        CLOG_DEBUG("Using cached OSS config");
        return std::move(*cached);
    }
    // An expired cache is not used as a fallback: if the fetch fails, its error is returned. A
    // failed save costs only the next call's cache hit.
    auto fetched = fetch_oss_config_remote();
    if (!fetched) return fetched;
    if (Status s = save_config_to_cache(fetched.value()); !s)
        CLOG_WARN("Failed to cache OSS config: {}", s.error().display());
    return fetched;
}

Status OssClient::clear_cache() const {
    auto& meta = state::file::STATE_FILE_MANAGER();
    // The stamp goes first, since both the configuration and the remembered API address are reused
    // only when it is readable and fresh. "best_api" itself is left in place.
    if (Status s = meta.set_metadata(std::string(kMetaOssCacheTime), ""); !s) return s;
    if (Status s = meta.set_metadata(std::string(kMetaOssConfig), ""); !s) return s;
    CLOG_INFO("OSS cache cleared");
    return {};
}

}  // namespace corvessa::api::oss
