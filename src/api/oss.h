// Discovery of the panel: the object-storage configuration (cached for 300 seconds in the
// application-data file, else fetched by racing the enciphered link list), the choice of the
// panel API address (reused, custom domain behind the domain mask, or the fastest listed
// domain) and the process-wide selected API configuration every panel client reads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/config.h"
#include "utils/error.h"
#include "utils/http.h"

namespace corvessa::api::oss {

// --- the selected API configuration ---
struct ApiConfigSlot {
    mutable std::shared_mutex mutex;
    std::optional<std::pair<std::string, std::string>> value;  // (API base, API path)
};
ApiConfigSlot& GLOBAL_API_CONFIG();
void set_global_api_config(std::string base, std::string path);
std::optional<std::pair<std::string, std::string>> get_global_api_config();
void reset_global_api_config_for_testing();

// What a selection chose.
struct ApiSelection {
    models::config::OssConfig config;
    std::string best_api;
    std::string api_path;
    std::optional<models::config::V2bConfig> v2b_config;  // absent when a cached choice was reused
};

inline constexpr std::chrono::seconds kCacheLifetime{300};
inline constexpr std::chrono::seconds kOssRaceTimeout{10};
inline constexpr std::size_t kOssRaceGroupSize = 3;
inline constexpr std::chrono::seconds kPanelTimeout{5};
inline constexpr std::size_t kDomainBenchGroupSize = 3;

// Metadata keys of the application-data file.
inline constexpr std::string_view kMetaBestApi = "best_api";
inline constexpr std::string_view kMetaOssConfig = "oss_config";
inline constexpr std::string_view kMetaOssCacheTime = "oss_cache_time";

class OssClient {
public:
    // User agent "Corvessa/1.0", 30-second requests, no proxy.
    OssClient();

    // --- object-storage configuration ---
    Result<models::config::OssConfig> get_oss_config() const;
    std::optional<models::config::OssConfig> load_cached_config() const;
    Result<models::config::OssConfig> fetch_oss_config_remote() const;
    Result<std::vector<std::string>> decrypt_oss_links() const;
    Status save_config_to_cache(const models::config::OssConfig& config) const;
    Status clear_cache() const;

    // --- API address selection ---
    Result<ApiSelection> init_api_config() const;
    // The fastest of the listed domains, with the guest configuration read on the way.
    Result<std::pair<std::string, models::config::V2bConfig>> find_fastest_domain(
        const utils::http::Client& client, const std::vector<std::string>& domains,
        std::string_view api_path) const;

    // --- the panel's guest configuration ---
    static Result<models::config::V2bConfig> fetch_v2b_config(const utils::http::Client& client,
                                                              std::string_view base,
                                                              std::string_view api_path);
    // "{base without trailing /}/{api path}{guest path}".
    static std::string guest_config_url(std::string_view base, std::string_view api_path);

    // --- URL helpers ---
    static std::optional<std::string> host_from_url(std::string_view url);
    static std::optional<std::string> extract_domain_from_url(std::string_view url);
    static std::string sanitize_url(std::string_view url);

    const utils::http::Client& http() const { return http_; }

    // Tests replace the built-in enciphered link list (nullopt restores it).
    static void set_enciphered_links_for_testing(std::optional<std::string> base64_text);

private:
    utils::http::Client http_;
};

// Deciphers a link list: Base64 of AES-256-GCM ciphertext and tag, under `key` and `nonce`;
// the plaintext is links joined by "|" (pieces trimmed, empty ones dropped).
Result<std::vector<std::string>> decipher_link_list(std::string_view base64_text,
                                                    const std::array<std::uint8_t, 32>& key,
                                                    const std::array<std::uint8_t, 12>& nonce);
// The built-in nonce of the link list.
std::array<std::uint8_t, 12> oss_links_nonce();

}  // namespace corvessa::api::oss
