// The platform gateway: a second road to the panel. Instead of calling the panel's REST API, a
// client sends each request enciphered (AES-GCM under a key both sides hold) to a gateway that
// forwards it, and deciphers the answer. The road is governed by the brand switch
// (`road_enabled`); with it off nothing here is ever called.
//
// Enciphered form of a byte string: Base64 of a 12-byte random nonce, the ciphertext and the
// 16-byte tag, no associated data. Deciphered texts and the key are never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"
#include "utils/http.h"

namespace corvessa::api::gateway {

struct GatewaySiteConfig;  // api/gateway_site.h

// The host of a URL (IPv6 hosts keep their brackets); for a text that is no URL with a host,
// the part before its first ":" (the whole text when it has none).
std::string extract_host(std::string_view text);

// "{base without trailing /}/{api path without surrounding /}/guest/comm/config".
std::string build_guest_config_url(std::string_view base, std::string_view api_path);

// --- the switch and the gateway the selected API configuration points at ---

// The brand's switch: true only when the build turns the road on.
bool road_enabled();
// Tests of the road in a build whose brand keeps it off; nullopt restores the brand's value.
void set_road_enabled_for_testing(std::optional<bool> enabled);

// The gateway base URL that discovery chose, or nothing while the panel is reached directly.
void set_active_gateway(std::optional<std::string> base_url);
std::optional<std::string> active_gateway();

// --- the cipher ---
class GatewayCipher {
public:
    // 16 bytes: AES-128-GCM; 32 bytes: AES-256-GCM.
    explicit GatewayCipher(std::vector<unsigned char> key) : key_(std::move(key)) {}
    std::size_t key_size() const { return key_.size(); }

    // Base64 of nonce, ciphertext and tag under a fresh random nonce. Failure: 3003
    // "encrypt failed: ...".
    Result<std::string> encrypt_base64(std::string_view plain) const;
    // Failures, each 5001: "invalid base64: ...", "invalid encrypted data: too short",
    // "decrypt failed: ..." (the tag does not verify: wrong key or altered data).
    Result<std::string> decrypt_base64(std::string_view text) const;

private:
    std::vector<unsigned char> key_;
};

// The key material is Base64 of the key; when it does not decode to 16 or 32 bytes its own
// bytes are the key. Any other length fails (5001 "crypto_key must be 16 or 32 bytes").
Result<GatewayCipher> build_gateway_cipher(std::string_view key_material);

// What the gateway answered for a forwarded panel request: the status and the panel's JSON.
struct PushReply {
    long status = 0;
    std::string reason;
    nlohmann::json value;
};

class GatewayClient {
public:
    // Builds the cipher (its error is returned). The base URL loses every trailing "/".
    static Result<GatewayClient> new_with_client(std::string base_url, std::string client_id,
                                                 std::string_view key_material, utils::http::Client http);

    const std::string& base_url() const { return base_url_; }
    const std::string& client_id() const { return client_id_; }
    const utils::http::Client& http() const { return http_; }

    Result<std::string> encrypt_base64(std::string_view plain) const { return cipher_.encrypt_base64(plain); }
    Result<std::string> decrypt_base64(std::string_view text) const { return cipher_.decrypt_base64(text); }

    // One panel request through "{base}/client/{id}/api/push": the caller's method and headers,
    // "X-Path" the enciphered panel path (leading "/" removed), the enciphered body as the body
    // (an empty text when there is none). The answer is deciphered, unpacked when it is gzip
    // data, and read as JSON. Failures: 4003/4006 for the transport, 5001 for the rest.
    Result<PushReply> push(std::string_view method, std::string_view path,
                           const std::optional<std::string>& body,
                           const std::vector<std::pair<std::string, std::string>>& headers) const;
    // The same, giving the JSON value alone.
    Result<nlohmann::json> request(std::string_view method, std::string_view path,
                                   const std::optional<std::string>& body,
                                   const std::vector<std::pair<std::string, std::string>>& headers) const;

    // GET "{base}/client/{id}/getSiteConfig", deciphered and read. A status outside 2xx fails
    // with "gateway getSiteConfig failed: HTTP {status}".
    Result<GatewaySiteConfig> get_site_config() const;

private:
    GatewayClient(std::string base_url, std::string client_id, GatewayCipher cipher, utils::http::Client http)
        : base_url_(std::move(base_url)),
          client_id_(std::move(client_id)),
          cipher_(std::move(cipher)),
          http_(std::move(http)) {}

    std::string base_url_;
    std::string client_id_;
    GatewayCipher cipher_;
    utils::http::Client http_;
};

// gzip data starts with 1F 8B; anything else is returned unchanged. Failure: the inflater's
// complaint.
Result<std::string> gunzip_if_packed(std::string data);

}  // namespace corvessa::api::gateway
