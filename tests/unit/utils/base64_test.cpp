#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "utils/base64.h"

namespace b64 = corvessa::utils::base64;

namespace {

struct Vector {
    std::string_view plain;
    std::string_view encoded;
};

// RFC 4648 section 10, plus bytes that exercise every alphabet edge and NUL/high bytes.
constexpr Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"foo", "Zm9v"},
    {"fo", "Zm8="},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string_view("\x00\x00\x00", 3), "AAAA"},
    {"\xff\xff\xff", "////"},
    {"\xfb\xef\xbe", "++++"},
    {std::string_view("\x00\xff", 2), "AP8="},
};

}  // namespace

TEST(Base64, Rfc4648VectorsRoundTrip) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.encoded);
        EXPECT_EQ(b64::encode(v.plain), v.encoded);
        auto decoded = b64::decode(v.encoded);
        ASSERT_TRUE(decoded.ok()) << decoded.error().display();
        EXPECT_EQ(*decoded, v.plain);
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    for (std::size_t len = 0; len <= all.size(); len += 37) {
        const auto part = all.substr(0, len);
        auto decoded = b64::decode(b64::encode(part));
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(*decoded, part);
    }
}

TEST(Base64, RejectsNonCanonicalInput) {
    struct Case {
        std::string_view text;
        std::string_view reason;  // a word the error must name
    };
    const Case cases[] = {
        {"Zm9v\n", "character"},      // a trailing line break
        {"Zm9v\nYmFy", "character"},  // a line break inside
        {"Zm 9v", "character"},
        {" Zm9v", "character"},
        {"Zm9vYg=", "length"},  // padding cut short
        {"Zm9vYg", "length"},   // padding missing
        {"Zg", "length"},
        {"Zm9vYg===", "length"},  // too much padding
        {"Z===", "padding"},
        {"====", "padding"},
        {"Zg==Zm9v", "padding"},  // padding before the end
        {"Zm=v", "padding"},      // data after padding
        {"Zh==", "trailing"},     // non-zero bits below the padding
        {"Zm9=", "trailing"},
        {"Zm9v-_==", "character"},  // URL-safe alphabet is not accepted
        {"Zm9\x80", "character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = b64::decode(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), corvessa::AppError::Kind::Internal);
        EXPECT_NE(r.error().text().find(c.reason), std::string::npos) << r.error().text();
    }
}
