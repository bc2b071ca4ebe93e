// The platform gateway of the stand-in service. It speaks the client's enciphered protocol:
// AES-GCM (key from Base64), a 12-byte nonce in front of ciphertext and tag, all in Base64.
// A forwarded request is answered by the stand-in's own panel areas, as if it had come to them.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include "standin.h"

namespace corvessa::testbed::panel {

namespace {

// Carries ordinary panel requests through an enciphered channel. The area opens the X-Path header
// and any body with the shared key, builds an inner request from them and hands it to
// Standin::forward; the answer is packed if the options ask for it, sealed and returned as text.
// gateway_seal and gateway_open reverse each other over one layout: nonce, ciphertext, tag. Both
// take the key as Base64 and let its decoded length choose the cipher.
std::optional<std::string> base64_decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts "=" as zero bytes, so they must be cut off: "QQ==" gives n = 3 and
    // pad = 2, which leaves the single byte "A".
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// The key length in bytes picks AES-128 or AES-256. Any other length gives nullptr, which both
// callers test before they create a context.
const EVP_CIPHER* cipher_of(std::size_t key_size) {
    if (key_size == 16) return EVP_aes_128_gcm();
    if (key_size == 32) return EVP_aes_256_gcm();
    return nullptr;
}

Rule plain(int status, const std::string& text) {
    return Rule{status, text, "text/plain"};
}

}  // namespace

std::string gzip_pack(const std::string& data) {
    z_stream zs{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case lets the single Z_FINISH call below complete; the string is then cut
    // to total_out.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Returns an empty string if the key is not valid Base64 of 16 or 32 bytes.
std::string gateway_seal(const std::string& key_base64, const std::string& plain_text) {
    const auto key = base64_decode(key_base64);
    if (!key || cipher_of(key->size()) == nullptr) return {};
    // Nonce, ciphertext and tag share one buffer. Five bytes of text make 12 + 5 + 16 = 33 bytes,
    // or 44 characters of Base64.
    std::string sealed(12 + plain_text.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    RAND_bytes(out, 12);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The cipher is set first, without key or nonce, because the nonce length has to be fixed
    // before the nonce is loaded.
    EVP_EncryptInit_ex(ctx, cipher_of(key->size()), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->data()), out);
    EVP_EncryptUpdate(ctx, out + 12, &len, reinterpret_cast<const unsigned char*>(plain_text.data()),
                      static_cast<int>(plain_text.size()));
    EVP_EncryptFinal_ex(ctx, out + 12 + len, &len);
    // The tag exists only after EVP_EncryptFinal_ex, so it is fetched last and put right behind
    // the ciphertext.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + 12 + plain_text.size());
    EVP_CIPHER_CTX_free(ctx);
    return base64_encode(sealed);
}

std::optional<std::string> gateway_open(const std::string& key_base64, const std::string& text) {
    const auto key = base64_decode(key_base64);
    const auto data = base64_decode(text);
    // 28 is nonce plus tag. Exactly 28 bytes is a valid message with empty text; anything shorter
    // cannot be split.
    if (!key || !data || cipher_of(key->size()) == nullptr || data->size() < 28) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(data->data());
    const std::size_t n = data->size() - 28;
    std::string out(n, '\0');
    std::string tag = data->substr(12 + n);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The chain stops at the first failing step. The tag has to be set before EVP_DecryptFinal_ex,
    // which compares it and fails if key, nonce or data differ.
    bool ok = EVP_DecryptInit_ex(ctx, cipher_of(key->size()), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                 in) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, in + 12,
                                static_cast<int>(n)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // EVP_DecryptUpdate has already written text to out, but without a matching tag it must not
    // reach the caller.
    if (!ok) return std::nullopt;
    return out;
}

void install_gateway_area(Standin& s, GatewayOptions options) {
    const std::string prefix = "/client/" + options.client_id + "/";
    // Registered for all of "/client/", so that a wrong client id gets its own 404 here.
    s.add_area("/client/",
               [&s, options, prefix](const std::string& listener,
                                     const httplib::Request& req) -> std::optional<Rule> {
                   if (req.path.rfind(prefix, 0) != 0) return plain(404, "unknown client");
                   const std::string what = req.path.substr(prefix.size());
                   if (what == "getSiteConfig")
                       return plain(200, gateway_seal(options.key_base64, options.site_config.dump()));
                   if (what != "api/push") return plain(404, "no such gateway route");

                   // A missing header reads as an empty string, which is under 28 bytes and so
                   // ends in the same 400.
                   const auto path = gateway_open(options.key_base64, req.get_header_value("X-Path"));
                   if (!path) return plain(400, "bad X-Path");
                   std::string body;
                   if (!req.body.empty()) {
                       const auto opened = gateway_open(options.key_base64, req.body);
                       if (!opened) return plain(400, "bad body");
                       body = *opened;
                   }
                   httplib::Request inner;
                   inner.method = req.method;
                   // The sealed path comes without its leading slash: "api/x?a=1" gives the target
                   // "/api/x?a=1" and the path "/api/x".
                   inner.target = "/" + *path;
                   inner.path = inner.target.substr(0, inner.target.find('?'));
                   inner.headers = req.headers;
                   inner.headers.erase("X-Path");
                   // This length belongs to the sealed body, not to the opened one.
                   inner.headers.erase("Content-Length");
                   inner.body = body;
                   std::optional<Rule> answer = s.forward(listener + "/gateway", listener, inner);
                   if (!answer) answer = Rule{404, R"({"message":"not found"})"};
                   // Packing comes before sealing because ciphertext hardly compresses.
                   const std::string packed = options.gzip ? gzip_pack(answer->body) : answer->body;
                   return Rule{answer->status, gateway_seal(options.key_base64, packed), "text/plain"};
               });
}

}  // namespace corvessa::testbed::panel
