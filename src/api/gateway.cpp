/*
 * Talks to a gateway whose requests and replies are sealed with AES-GCM and carried as base64.
 * GatewayClient::push encrypts the path and body, sends them, then takes the reply through
 * decryption, optional gunzip and JSON parsing, in that order; request() wraps it, and
 * get_site_config() opens its reply with the same cipher and gunzip steps. Apart from the clients
 * there is module state: the active gateway behind a mutex, and the atomic override that
 * road_enabled() consults first.
 */
#include "api/gateway.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include "api/gateway_site.h"
#include "api/transport.h"
#include "constants.h"
#include "utils/base64.h"
#include "utils/logger.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace corvessa::api::gateway {

namespace {
// Sealed data is nonce, ciphertext and tag, then base64: 5 bytes of text become 12 + 5 + 16 = 33
// bytes and 44 characters.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Any size but 16 gets the 256-bit cipher, which reads 32 key bytes, so the key length must have
// been checked by build_gateway_cipher.
const EVP_CIPHER* cipher_for(std::size_t key_size) {
    return key_size == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
}

// The nonce: the first 12 bytes of a fresh random (version 4) UUID.
bool fresh_nonce(unsigned char* out) {
    unsigned char uuid[16];
    if (RAND_bytes(uuid, sizeof uuid) != 1) return false;
    // Sets the version and variant bits, so 0xAB in byte 6 becomes 0x4B and 0xFF in byte 8 becomes
    // 0xBF. Both bytes lie within the 12 that are copied, which leaves 90 random bits. GCM needs a
    // nonce that does not repeat under one key, hence a new one for each message.
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);
    std::copy(uuid, uuid + kNonceSize, out);
    return true;
}

// Printable ASCII only, else "-": a header value from outside goes into a log line.
std::string printable_or_dash(const std::optional<std::string>& value) {
    if (!value) return "-";
    // One character out of range replaces the whole value, so a line break cannot split the log
    // entry. Reading as unsigned char keeps bytes above 0x7F from comparing as negative.
    for (unsigned char c : *value)
        if (c < 0x20 || c > 0x7E) return "-";
    return *value;
}

std::atomic<int> g_road_override{-1};  // -1: the brand decides

std::mutex g_active_mutex;
std::optional<std::string> g_active;  // guarded by g_active_mutex

// The match is case-sensitive, and a name not listed here, such as "post", becomes Get.
utils::http::Method method_of(std::string_view m) {
    if (m == "POST") return utils::http::Method::Post;
    if (m == "PUT") return utils::http::Method::Put;
    if (m == "PATCH") return utils::http::Method::Patch;
    if (m == "DELETE") return utils::http::Method::Delete;
    return utils::http::Method::Get;
}
}  // namespace

std::string extract_host(std::string_view text) {
    return utils::http::host_of(text);
}

// Slashes are stripped where the parts meet, so "host/" and "/api/v1/" give
// "host/api/v1/guest/comm/config".
std::string build_guest_config_url(std::string_view base, std::string_view api_path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    while (!api_path.empty() && api_path.front() == '/') api_path.remove_prefix(1);
    while (!api_path.empty() && api_path.back() == '/') api_path.remove_suffix(1);
    return fmt::format("{}/{}/guest/comm/config", base, api_path);
}

bool road_enabled() {
    const int o = g_road_override.load();
    if (o >= 0) return o == 1;
    return constants::gateway_enabled() == "1";
}

void set_road_enabled_for_testing(std::optional<bool> enabled) {
    g_road_override.store(enabled ? (*enabled ? 1 : 0) : -1);
}

void set_active_gateway(std::optional<std::string> base_url) {
    std::lock_guard lock(g_active_mutex);
    g_active = std::move(base_url);
}

std::optional<std::string> active_gateway() {
    std::lock_guard lock(g_active_mutex);
    return g_active;
}

// --- cipher ---

Result<GatewayCipher> build_gateway_cipher(std::string_view key_material) {
    // Tries base64 first and keeps the result only if it has a key's length; otherwise the text
    // itself is the key. A raw key of 32 characters that also happens to be base64 decodes to at
    // most 24 bytes and so is used as it stands, while the 44 characters that encode 32 bytes are
    // decoded.
    std::vector<unsigned char> key;
    if (auto decoded = utils::base64::decode(key_material);
        decoded && (decoded->size() == 16 || decoded->size() == 32))
        key.assign(decoded->begin(), decoded->end());
    else
        key.assign(key_material.begin(), key_material.end());
    if (key.size() != 16 && key.size() != 32)
        return AppError::config_error("crypto_key must be 16 or 32 bytes");
    return GatewayCipher(std::move(key));
}

Result<std::string> GatewayCipher::encrypt_base64(std::string_view plain) const {
    std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    if (!fresh_nonce(out)) return AppError::internal("encrypt failed: no random nonce");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return AppError::internal("encrypt failed: out of memory");
    int len = 0;
    int total = 0;
    // The cipher is chosen first and the key and nonce set last, because the nonce length has to
    // be known before the nonce is read. After a failed step the `ok` chain skips the rest and
    // still reaches the free.
    bool ok = EVP_EncryptInit_ex(ctx, cipher_for(key_.size()), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, key_.data(), out) == 1;
    ok = ok &&
         EVP_EncryptUpdate(ctx, out + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                           static_cast<int>(plain.size())) == 1;
    total = len;
    // GCM adds no padding, so this writes no bytes, but it has to run before the tag can be read.
    ok = ok && EVP_EncryptFinal_ex(ctx, out + kNonceSize + total, &len) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out + kNonceSize + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return AppError::internal("encrypt failed: aead::Error");
    return utils::base64::encode(sealed);
}

Result<std::string> GatewayCipher::decrypt_base64(std::string_view text) const {
    auto decoded = utils::base64::decode(text);
    if (!decoded) return AppError::config_error(fmt::format("invalid base64: {}", decoded.error().text()));
    const std::string& data = decoded.value();
    // Under 12 bytes there is not even a nonce; 12 to 27 bytes get the decryption error. Exactly
    // 28 bytes is an empty text whose tag is still checked.
    if (data.size() < kNonceSize) return AppError::config_error("invalid encrypted data: too short");
    // Nonce, then ciphertext and tag; anything shorter than a tag cannot be authenticated.
    if (data.size() < kNonceSize + kTagSize) return AppError::config_error("decrypt failed: aead::Error");
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t cipher_len = data.size() - kNonceSize - kTagSize;
    std::string plain(cipher_len, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return AppError::config_error("decrypt failed: out of memory");
    int len = 0;
    int total = 0;
    std::string tag = data.substr(kNonceSize + cipher_len);
    bool ok = EVP_DecryptInit_ex(ctx, cipher_for(key_.size()), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, key_.data(), in) == 1;
    ok = ok && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, in + kNonceSize,
                                 static_cast<int>(cipher_len)) == 1;
    total = len;
    // The expected tag must be set before the final call compares it. It was copied because the
    // control function takes a non-const pointer.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
    // The tag is checked here: a failure means a wrong key or altered data, and nothing of the
    // plaintext is used.
    ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return AppError::config_error("decrypt failed: aead::Error");
    return plain;
}

Result<std::string> gunzip_if_packed(std::string data) {
    // The two bytes are the gzip magic number. JSON text cannot begin with 0x1F, so a reply that
    // was not packed is returned as it is.
    if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1F ||
        static_cast<unsigned char>(data[1]) != 0x8B)
        return data;
    z_stream zs{};
    // Adding 16 makes zlib expect a gzip header and trailer.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return AppError::config_error("inflate init failed");
    zs.next_in = reinterpret_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Appends just what this round produced: 40000 bytes, for instance, come out as 16384,
        // 16384 and 7232.
        out.append(buf, sizeof buf - zs.avail_out);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended before the stream did
    }
    const std::string why = zs.msg != nullptr ? zs.msg : "truncated gzip stream";
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return AppError::config_error(why);
    return out;
}

// --- client ---

Result<GatewayClient> GatewayClient::new_with_client(std::string base_url, std::string client_id,
                                                     std::string_view key_material,
                                                     utils::http::Client http) {
    auto cipher = build_gateway_cipher(key_material);
    if (!cipher) return std::move(cipher).error();
    return GatewayClient(without_trailing_slashes(std::move(base_url)), std::move(client_id),
                         std::move(cipher).value(), std::move(http));
}

Result<PushReply> GatewayClient::push(std::string_view method, std::string_view path,
                                      const std::optional<std::string>& body,
                                      const std::vector<std::pair<std::string, std::string>>& headers) const {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // The path travels encrypted in a header, so the push URL is the same for every path a client
    // asks for.
    auto x_path = encrypt_base64(path);
    if (!x_path) return std::move(x_path).error();
    std::string sealed_body;
    // A missing body and an empty one differ: an empty string is still sealed, into 28 bytes
    // before base64.
    if (body) {
        auto sealed = encrypt_base64(*body);
        if (!sealed) return std::move(sealed).error();
        sealed_body = std::move(sealed).value();
    }

    utils::http::Request req;
    req.method = method_of(method);
    req.url = fmt::format("{}/client/{}/api/push", base_url_, client_id_);
    req.headers = headers;
    req.headers.emplace_back("X-Path", std::move(x_path).value());
    // Without a body the request goes with an empty one; a GET then stays a GET.
    if (body || req.method != utils::http::Method::Get) req.body = std::move(sealed_body);
    auto r = http_.send(req);
    if (!r) return transport::map_request_error(r.error());
    auto& res = r.value();

    // A non-success status is logged but is not an error: the body is still opened, and the status
    // goes back in PushReply for the caller to judge.
    if (!res.success()) CLOG_WARN("[Gateway] push non-success status: {} (path: {})", res.status, path);
    if (res.body.empty())
        return AppError::config_error(fmt::format("gateway response empty: HTTP {}", res.status));
    const std::string content_type = printable_or_dash(res.header("Content-Type"));
    // Base64 is plain ASCII, so such a body cannot be sealed data; it gets its own error and a
    // logged sample taken from its first 200 bytes.
    if (!utils::utf8::is_valid(res.body)) {
        const std::string prefix = utils::utf8::lossy(res.body.substr(0, 200));
        CLOG_WARN("[Gateway] push invalid UTF-8 (status={}, content-type={}, len={}): {}", res.status,
                  content_type, res.body.size(), prefix);
        return AppError::config_error(fmt::format("invalid gateway response: {}", "invalid utf-8 sequence"));
    }
    auto plain = decrypt_base64(res.body);
    if (!plain) {
        CLOG_WARN("[Gateway] push decrypt failed (status={}, content-type={}, len={}): {}", res.status,
                  content_type, res.body.size(), plain.error().display());
        return std::move(plain).error();
    }
    auto unpacked = gunzip_if_packed(std::move(plain).value());
    if (!unpacked)
        return AppError::config_error(fmt::format("invalid gzip response: {}", unpacked.error().text()));
    // With exceptions off, a parse error yields a discarded value, which is tested next.
    nlohmann::json value = nlohmann::json::parse(unpacked.value(), nullptr, false);
    if (value.is_discarded()) return AppError::config_error("invalid gateway response: not JSON");
    return PushReply{res.status, res.reason, std::move(value)};
}

Result<nlohmann::json> GatewayClient::request(
    std::string_view method, std::string_view path, const std::optional<std::string>& body,
    const std::vector<std::pair<std::string, std::string>>& headers) const {
    // Passes on the JSON alone, whatever the HTTP status; a caller that needs the status has to
    // use push().
    auto r = push(method, path, body, headers);
    if (!r) return std::move(r).error();
    return std::move(r.value().value);
}

Result<GatewaySiteConfig> GatewayClient::get_site_config() const {
    auto r = http_.get(fmt::format("{}/client/{}/getSiteConfig", base_url_, client_id_));
    if (!r) return transport::map_request_error(r.error());
    const auto& res = r.value();
    // Unlike in push(), a non-success status is an error here, and the body is not opened.
    if (!res.success())
        return AppError::config_error(fmt::format("gateway getSiteConfig failed: HTTP {}", res.status));
    auto plain = decrypt_base64(utils::white_space::trim(res.body));
    if (!plain) return std::move(plain).error();
    auto unpacked = gunzip_if_packed(std::move(plain).value());
    if (!unpacked)
        return AppError::config_error(fmt::format("invalid gzip response: {}", unpacked.error().text()));
    return read_gateway_site_config(unpacked.value());
}

}  // namespace corvessa::api::gateway
