// The gateway's enciphered form: keys of both sizes, the refusals of a damaged or foreign text,
// agreement with the stand-in gateway's own implementation, and gzip inside.
#include <gtest/gtest.h>

#include <string>

#include "api/gateway.h"
#include "standin.h"
#include "utils/base64.h"

namespace corvessa::api::gateway {
namespace {

// The Base64 texts are 44 and 24 characters long, neither of which is a key size, so these two can
// work only through their decoded bytes.
const std::string kKey32 = utils::base64::encode(std::string(32, '\x42'));
const std::string kKey16 = utils::base64::encode(std::string(16, '\x17'));

// Material is accepted if it decodes to 16 or 32 bytes, or if the text itself has one of those
// lengths. Base64 of 20 bytes is 28 characters long and fits neither way, so it is refused.
TEST(GatewayCipher, KeyMaterialGivesTheCipherOrTheRefusal) {
    struct Case {
        std::string material;
        std::optional<std::size_t> key_size;  // none: refused
    };
    const Case cases[] = {
        {kKey32, 32},
        {kKey16, 16},
        {"0123456789abcdef", 16},                           // not Base64 of a key: its own 16 bytes
        {"0123456789abcdef0123456789abcdef", 32},           // Base64 of 24 bytes: its own 32 bytes
        {utils::base64::encode(std::string(24, 'x')), 32},  // 32 characters: the text itself
        {utils::base64::encode(std::string(20, 'x')), std::nullopt},
        {"short", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto cipher = build_gateway_cipher(c.material);
        if (!c.key_size) {
            ASSERT_FALSE(cipher.ok()) << c.material;
            EXPECT_EQ(cipher.error().code(), 5001);
            EXPECT_EQ(cipher.error().text(), "crypto_key must be 16 or 32 bytes");
            continue;
        }
        ASSERT_TRUE(cipher.ok()) << c.material;
        EXPECT_EQ(cipher->key_size(), *c.key_size) << c.material;
        // An empty text must survive the round trip as well: it still has a nonce and a tag, only
        // no body between them.
        for (const std::string& plain :
             {std::string(), std::string("api/v1/user/info"), std::string(5000, 'z')}) {
            auto sealed = cipher->encrypt_base64(plain);
            ASSERT_TRUE(sealed.ok());
            auto opened = cipher->decrypt_base64(*sealed);
            ASSERT_TRUE(opened.ok()) << opened.error().display();
            EXPECT_EQ(*opened, plain);
        }
    }
}

TEST(GatewayCipher, EveryMessageHasAFreshNonce) {
    auto cipher = build_gateway_cipher(kKey32);
    ASSERT_TRUE(cipher.ok());
    auto a = utils::base64::decode(*cipher->encrypt_base64("same"));
    auto b = utils::base64::decode(*cipher->encrypt_base64("same"));
    ASSERT_TRUE(a.ok() && b.ok());
    // The message is the 12-byte nonce, the body and a 16-byte tag. The body is as long as the
    // plain text, here the 4 bytes of "same".
    ASSERT_EQ(a->size(), 12u + 4u + 16u);
    EXPECT_NE(a->substr(0, 12), b->substr(0, 12));
    // The nonce is the head of a version-4 UUID.
    EXPECT_EQ(static_cast<unsigned char>((*a)[6]) >> 4, 4);
}

TEST(GatewayCipher, DamagedOrForeignTextsAreRefused) {
    auto cipher = build_gateway_cipher(kKey32);
    ASSERT_TRUE(cipher.ok());
    const std::string good = *cipher->encrypt_base64(R"({"data":true})");
    std::string raw = *utils::base64::decode(good);
    std::string flipped_tag = raw;
    // The last byte belongs to the tag, so the body stays intact and only the authentication can
    // notice the change.
    flipped_tag.back() = static_cast<char>(flipped_tag.back() ^ 0x01);
    std::string flipped_body = raw;
    // Index 13 is the second byte of the body, just behind the 12-byte nonce.
    flipped_body[13] = static_cast<char>(flipped_body[13] ^ 0x80);
    const std::string foreign = *build_gateway_cipher(kKey16)->encrypt_base64(R"({"data":true})");

    struct Case {
        std::string text;
        std::string starts_with;
    };
    // Each stage has its own message. The decoder is strict, so even a closing newline is refused.
    // Eleven bytes are one short of a nonce and count as too short. Twenty bytes contain a nonce
    // but leave 8 for a 16-byte tag, so they get as far as deciphering and fail there.
    const Case cases[] = {
        {"not base64!", "invalid base64: "},
        {good + "\n", "invalid base64: "},
        {utils::base64::encode("0123456789a"), "invalid encrypted data: too short"},
        {utils::base64::encode(raw.substr(0, 20)), "decrypt failed: "},
        {utils::base64::encode(flipped_tag), "decrypt failed: "},
        {utils::base64::encode(flipped_body), "decrypt failed: "},
        {foreign, "decrypt failed: "},
    };
    for (const auto& c : cases) {
        auto r = cipher->decrypt_base64(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().code(), 5001) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; what follows the prefix is left open.
        EXPECT_EQ(r.error().text().rfind(c.starts_with, 0), 0u) << r.error().text();
    }
}

// A round trip through one implementation would hide a wrong layout that both directions share.
// Sealing on one side and opening on the other, both ways and with both key sizes, fixes the
// format itself.
TEST(GatewayCipher, AgreesWithTheStandInGateway) {
    for (const auto& key : {kKey32, kKey16}) {
        auto cipher = build_gateway_cipher(key);
        ASSERT_TRUE(cipher.ok());
        const std::string from_gateway = testbed::panel::gateway_seal(key, "从网关来的文字");
        EXPECT_EQ(*cipher->decrypt_base64(from_gateway), "从网关来的文字");
        EXPECT_EQ(testbed::panel::gateway_open(key, *cipher->encrypt_base64("to the gateway")),
                  "to the gateway");
    }
}

// Text that is not gzip, the empty text included, comes back unchanged. Once the two gzip marker
// bytes 1f 8b are there, a broken stream is an error and is not handed on as plain text.
TEST(GatewayCipher, GzipInsideIsUnpackedAndAnythingElseLeftAlone) {
    const std::string json = R"({"data":{"email":"a@b.test"}})";
    EXPECT_EQ(*gunzip_if_packed(testbed::panel::gzip_pack(json)), json);
    EXPECT_EQ(*gunzip_if_packed(json), json);
    EXPECT_EQ(*gunzip_if_packed(""), "");
    const std::string packed = testbed::panel::gzip_pack(std::string(4000, 'q'));
    EXPECT_FALSE(gunzip_if_packed(packed.substr(0, packed.size() / 2)).ok()) << "a cut-off stream";
    // The length is given explicitly: two marker bytes and eight characters of garbage.
    EXPECT_FALSE(gunzip_if_packed(std::string("\x1f\x8b garbage", 10)).ok());
}

}  // namespace
}  // namespace corvessa::api::gateway
