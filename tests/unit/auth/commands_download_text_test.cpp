// The two pure steps of the subscription download: moving the link onto the mask's host, and
// turning the downloaded bytes into text by the declared charset.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/auth/mask_url.h"
#include "commands/auth/text_decode.h"

namespace corvessa::commands::auth {
namespace {

// One row of the table below. The what text is printed when the comparison fails, so it has to
// tell the rows apart.
struct RewriteCase {
    const char* what;
    const char* url;
    const char* mask;
    // nullopt stands for a refusal, whether the link or the mask is at fault. Comparing optionals
    // keeps a refusal distinct from an empty string.
    std::optional<std::string> expected;
};

TEST(RewriteUrlWithMask, TakesSchemeHostPortFromTheMaskAndPathQueryFromTheLink) {
    // Query and fragment follow different rules. The query comes from the link even when the link
    // has none, so ?keep=no disappears, while a fragment on the mask gives way only to a fragment
    // on the link.
    const RewriteCase cases[] = {
        {"mask host and port, link path and query",
         "http://panel.example:8080/api/v1/client/subscribe?token=ab12&flag=meta",
         "https://mask.example:8443",
         "https://mask.example:8443/api/v1/client/subscribe?token=ab12&flag=meta"},
        {"the mask's own path is replaced, not prefixed", "http://p.example/sub/x?t=1",
         "https://m.example/base/dir/", "https://m.example/sub/x?t=1"},
        {"a link without query removes the mask's query", "http://p.example/s", "https://m.example/?keep=no",
         "https://m.example/s"},
        {"an empty query is carried over", "http://p.example/s?", "https://m.example/?q=1",
         "https://m.example/s?"},
        {"the mask's fragment stays when the link has none", "http://p.example/s?t=1",
         "https://m.example/#frag", "https://m.example/s?t=1#frag"},
        {"the link's fragment replaces the mask's", "http://p.example/s#mine", "https://m.example/#theirs",
         "https://m.example/s#mine"},
        {"the link's user and port are dropped; the mask's user stays", "http://u:pw@p.example:81/s",
         "https://mu@m.example:9443", "https://mu@m.example:9443/s"},
        {"the mask's explicit port stays although the link named another", "https://p.example:7000/s",
         "http://m.example:8080", "http://m.example:8080/s"},
        {"a default port is not written", "http://p.example/s", "https://m.example:443",
         "https://m.example/s"},
        {"a link without path gets /", "http://p.example", "https://m.example/base", "https://m.example/"},
        {"host letters are lowered", "http://p.example/A/B", "HTTPS://M.Example", "https://m.example/A/B"},
        {"dot segments of the link are resolved", "http://p.example/a/./b/../c", "https://m.example",
         "https://m.example/a/c"},
        {"a bare host name is no absolute URL", "http://p.example/s", "mask.example", std::nullopt},
        {"a link that is no URL", "not a url", "https://m.example", std::nullopt},
        {"a special URL without host", "http://p.example/s", "https://", std::nullopt},
        {"a port beyond 65535", "http://p.example/s", "https://m.example:70000", std::nullopt},
        {"an empty link", "", "https://m.example", std::nullopt},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite_url_with_mask(c.url, c.mask), c.expected) << c.what;
    }
}

TEST(RewriteUrlWithMask, EscapesWhatABrowserEscapes) {
    // A space becomes %20 in path and query alike, and the quote in the query becomes %27. The
    // existing escape %41 is neither decoded to A nor escaped a second time to %2541.
    EXPECT_EQ(rewrite_url_with_mask("http://p.example/a b/%41?x=1 2&y='q'", "https://m.example"),
              "https://m.example/a%20b/%41?x=1%202&y=%27q%27");
    // The character is escaped byte by byte: its three UTF-8 bytes E4 B8 AD give three percent
    // triples.
    EXPECT_EQ(rewrite_url_with_mask("http://p.example/s?x=\xE4\xB8\xAD", "https://m.example"),
              "https://m.example/s?x=%E4%B8%AD");
}

TEST(DecodeBodyText, DecodesByTheDeclaredCharset) {
    struct Case {
        const char* what;
        // A std::string can hold zero bytes, which the UTF-16LE row needs. That row passes the
        // length 6 explicitly, because construction from a bare literal would stop at the first
        // zero.
        std::string bytes;
        std::optional<std::string> content_type;
        std::string expected;
    };
    // The GBK bytes C8 D5 B1 BE and the Shift_JIS bytes 93 FA 96 7B stand for the same two
    // characters, hence the same UTF-8 result. Byte 80 tells windows-1252 from true Latin-1, as it
    // becomes the euro sign E2 82 AC. The literals around \xFF are split because a following b
    // would be read as another hex digit of the escape.
    const Case cases[] = {
        {"no content type: UTF-8", "name: \xE6\x97\xA5\xE6\x9C\xAC", std::nullopt,
         "name: \xE6\x97\xA5\xE6\x9C\xAC"},
        {"no charset: UTF-8", "a: 1", "text/html", "a: 1"},
        {"GBK", "\xC8\xD5\xB1\xBE 01", "text/plain; charset=gbk", "\xE6\x97\xA5\xE6\x9C\xAC 01"},
        {"quoted and upper case label", "\xC8\xD5\xB1\xBE", "text/plain;CHARSET=\"GB2312\"",
         "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"Shift_JIS", "\x93\xFA\x96\x7B", "text/yaml; charset=Shift_JIS", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"Latin-1 reads as windows-1252", "caf\xE9 \x80", "text/plain; charset=iso-8859-1",
         "caf\xC3\xA9 \xE2\x82\xAC"},
        {"an unknown charset falls back to UTF-8", "ok \xE2\x9C\x93", "text/plain; charset=x-made-up",
         "ok \xE2\x9C\x93"},
        {"invalid UTF-8 becomes U+FFFD",
         "a\xFF"
         "b\xE6\x97",
         "text/plain; charset=utf-8",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"a UTF-8 byte-order mark is dropped", "\xEF\xBB\xBFx: 1", "text/plain; charset=gbk", "x: 1"},
        {"a UTF-16LE byte-order mark wins over the header", std::string("\xFF\xFEh\0i\0", 6), "text/plain",
         "hi"},
        {"an empty body", "", "text/plain; charset=gbk", ""},
        {"undecodable GBK bytes", "\xC8\xD5\xFF", "text/plain; charset=gbk", "\xE6\x97\xA5\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> ct;
        // The view points into the string held by cases, which outlives the call. With no content
        // type ct stays empty, which differs from passing an empty header.
        if (c.content_type) ct = *c.content_type;
        EXPECT_EQ(decode_body_text(c.bytes, ct), c.expected) << c.what;
    }
}

// ED may be followed only by 80 to 9F, so in ED A0 80 the first byte already stands alone and the
// other two are stray: three replacements.
TEST(DecodeBodyText, Utf8LossyReplacesEachIllFormedSubpartOnce) {
    // Surrogates, overlongs and a truncated four-byte sequence.
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // C0 can never begin a sequence and AF cannot stand alone, which makes two replacements.
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // F0 9F 98 is a correct beginning of a four-byte sequence, so the three bytes count as one
    // broken piece and give one replacement.
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

// The label comes back in lower case and without quotes, and parameters before it, such as
// format=flowed, are passed over.
TEST(DecodeBodyText, CharsetOfReadsTheParameter) {
    EXPECT_EQ(charset_of("text/plain; charset=UTF-8"), "utf-8");
    EXPECT_EQ(charset_of("text/plain; format=flowed; charset=\"gbk\""), "gbk");
    EXPECT_EQ(charset_of("text/plain"), std::nullopt);
    // An empty value answers like a missing parameter, not with an empty label.
    EXPECT_EQ(charset_of("text/plain; charset="), std::nullopt);
}

}  // namespace
}  // namespace corvessa::commands::auth
