/*
 * Pins down what an AppError shows to the outside: its code, category word, user message, details
 * text and the JSON that carries them. A table has at least one row for each index from 0 to 27,
 * and one test builds every row's error and compares both the accessors and the parsed JSON with
 * texts looked up by that index. The other tests take one concern each: source errors kept out of
 * the text, system errors, escaping, broken UTF-8, equality and the timestamp. The timestamp test
 * replaces the clock and has to hand it back before it ends.
 */
#include "utils/error.h"

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "constants.h"
#include "utils/time.h"

namespace {

using corvessa::AppError;
using corvessa::utils::error::category_word;
using corvessa::utils::error::SourceError;

// The number becomes the end of the lookup key, so D(7) reads "error_d_7". U does the same for
// user messages with "error_u_7".
std::string D(int i) {
    return corvessa::constants::lookup("error_d_" + std::to_string(i)).value();
}
std::string U(int i) {
    return corvessa::constants::lookup("error_u_" + std::to_string(i)).value();
}

// The index does double duty: it is the numeric value of the error's kind and the number in the
// lookup keys. Message and details are functions, so the texts are looked up while a row is
// checked and not while the table is built.
struct Case {
    int index;
    std::function<AppError()> make;
    const char* code;
    const char* category;
    std::function<std::string()> message;
    std::function<std::string()> details;
};

// An index may have several rows when optional arguments change the text. Index 7 has four, for an
// exit with or without a code and with or without a last error; index 18 has two, with and without
// a line number.
std::vector<Case> all_variants() {
    // Both helpers return a closure that holds its own copy of i, because it is called long after
    // the helper has returned.
    auto u = [](int i) { return [i] { return U(i); }; };
    auto d = [](int i) { return [i] { return D(i); }; };
    // The rows that use src capture it by copy, since this local is gone once the table is
    // returned. They expect the plain looked-up texts, so "connection refused" must not show up in
    // them.
    SourceError src{"connection refused", {"tcp connect"}};
    return {
        {0, [=] { return AppError::core_1001(src); }, "E1001", "core", u(0), d(0)},
        {1, [] { return AppError::core_1002(); }, "E1002", "core", u(1), d(1)},
        {2, [] { return AppError::core_1003("1.18", "1.16"); }, "E1003", "core",
         [] { return U(2) + "，需要 1.18 但找到 1.16"; }, d(2)},
        {3, [] { return AppError::permission_denied("E2001: Permission denied"); }, "E2001", "permission",
         [] { return U(3) + ": E2001: Permission denied"; }, d(3)},
        {4, [] { return AppError::permission_2002(); }, "E2002", "permission", u(4), d(4)},
        {5, [] { return AppError::permission_2003(); }, "E2003", "permission", u(5), d(5)},
        {6, [] { return AppError::permission_2004(); }, "E2004", "permission", u(6), d(6)},
        {7, [] { return AppError::process_exited(-9); }, "E3001", "runtime",
         [] { return U(7) + " (退出码: -9)"; }, d(7)},
        {7, [] { return AppError::process_exited(std::nullopt); }, "E3001", "runtime",
         [] { return corvessa::constants::lookup("error_u_7b").value(); }, d(7)},
        // The last error the process wrote reaches both texts.
        {7, [] { return AppError::process_exited(1, "Parse config error: bad rule"); }, "E3001", "runtime",
         [] { return U(7) + " (退出码: 1): Parse config error: bad rule"; },
         [] { return D(7) + ": Parse config error: bad rule"; }},
        {7, [] { return AppError::process_exited(std::nullopt, "panic: boom"); }, "E3001", "runtime",
         [] { return U(7) + ": panic: boom"; }, [] { return D(7) + ": panic: boom"; }},
        {8, [] { return AppError::process_not_ready(); }, "E3002", "runtime", u(8), d(8)},
        {9, [] { return AppError::internal("E_API_NOT_INIT"); }, "E3003", "runtime",
         [] { return U(9) + ": E_API_NOT_INIT"; }, d(9)},
        {10, [] { return AppError::network_4001("HK-01"); }, "E4001", "network",
         [] { return U(10) + " HK-01，请切换其他节点"; }, d(10)},
        {11, [=] { return AppError::network_4002(src); }, "E4002", "network", u(11), d(11)},
        {12,
         [] {
             // The source carries a text of its own, yet the row expects the unchanged message and
             // details of index 12.
             return AppError::request_failed(SourceError{"无法连接到服务器", {}});
         },
         "E4003", "network", u(12), d(12)},
        {13, [] { return AppError::forbidden("请求失败"); }, "E4004", "network",
         [] { return U(13) + ": 请求失败"; }, d(13)},
        {14, [] { return AppError::token_expired(); }, "E4005", "network", u(14), d(14)},
        {15, [] { return AppError::timeout(); }, "E4006", "network", u(15), d(15)},
        {16,
         [] {
             return AppError::remote_config_failed(SourceError{"All OSS links failed", {}});
         },
         "E4007", "network", u(16), d(16)},
        {17, [] { return AppError::network_4008(); }, "E4008", "network", u(17), d(17)},
        {18, [] { return AppError::config_error("bad value", 12); }, "E5001", "config",
         [] { return U(18) + " (行 12): bad value"; }, [] { return D(18) + ": bad value"; }},
        {18, [] { return AppError::config_error("bad value"); }, "E5001", "config",
         [] { return U(18) + ": bad value"; }, [] { return D(18) + ": bad value"; }},
        {19, [] { return AppError::validation("tun.mtu", "must be 576-9000"); }, "E5002", "config",
         [] { return U(19) + " (tun.mtu): must be 576-9000"; }, [] { return D(19) + " (tun.mtu)"; }},
        {20, [] { return AppError::config_read_error("denied"); }, "E5003", "config",
         [] { return U(20) + ": denied"; }, d(20)},
        {21, [] { return AppError::mobile_6001(); }, "E6001", "mobile", u(21), d(21)},
        {22, [] { return AppError::mobile_6002(); }, "E6002", "mobile", u(22), d(22)},
        {23, [] { return AppError::browser_7001("x"); }, "E7001", "browser", [] { return U(23) + ": x"; },
         d(23)},
        {24, [] { return AppError::browser_7002(); }, "E7002", "browser", u(24), d(24)},
        {25, [] { return AppError::browser_7003("y"); }, "E7003", "browser", [] { return U(25) + ": y"; },
         d(25)},
        {26, [] { return AppError::browser_7004("z"); }, "E7004", "browser", [] { return U(26) + ": z"; },
         d(26)},
        {27, [] { return AppError::browser_7005(); }, "E7005", "browser", u(27), d(27)},
    };
}

TEST(AppErrorTest, EveryVariantRendersCodeCategoryMessageAndDetails) {
    for (const Case& c : all_variants()) {
        // Names the code in every failure below, as the loop would otherwise not tell which row
        // went wrong.
        SCOPED_TRACE(c.code);
        AppError e = c.make();
        // Ties the order of the kinds to the table: a kind inserted in the middle shifts the
        // values after it, and both the rows and the numbered texts have to move along.
        EXPECT_EQ(static_cast<int>(e.kind()), c.index);
        // The code is a plain number without its letter, so 1001 is compared as "E1001".
        EXPECT_EQ("E" + std::to_string(e.code()), c.code);
        EXPECT_EQ(category_word(e.category()), c.category);
        EXPECT_EQ(e.user_message(), c.message());
        EXPECT_EQ(e.display(), c.details());
        // Without these two checks an empty text in the constants would match an equally empty
        // rendering and the row would pass.
        EXPECT_FALSE(D(c.index).empty());
        EXPECT_FALSE(U(c.index).empty());

        const std::string text = e.to_json_string();
        // An ordered_json keeps the keys in the order of the text. The default json type sorts
        // them, which would put "category" before "code" and make the order check below
        // meaningless.
        auto j = nlohmann::ordered_json::parse(text);
        ASSERT_TRUE(j.is_object());
        std::vector<std::string> keys;
        for (const auto& [k, v] : j.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"code", "category", "message", "details", "timestamp"}));
        EXPECT_EQ(j["code"], c.code);
        EXPECT_EQ(j["category"], c.category);
        EXPECT_EQ(j["message"], c.message());
        EXPECT_EQ(j["details"], c.details());
        EXPECT_TRUE(j["timestamp"].is_number_integer());
        // Compact, and non-ASCII written as UTF-8 rather than \u escapes.
        EXPECT_TRUE(text.starts_with(std::string("{\"code\":\"") + c.code + "\",\"category\":\"")) << text;
        // Parsing and dumping again must give the same bytes. The default dump adds no white
        // space, and the key order survives because j is ordered.
        EXPECT_EQ(j.dump(), text);
        EXPECT_EQ(text.find("\\u"), std::string::npos);
        // Searches for the raw message, so a row whose message holds a quote, backslash or line
        // break would fail here although its JSON is right.
        EXPECT_NE(text.find(c.message()), std::string::npos);
    }
}

TEST(AppErrorTest, SourceErrorNeverReachesTheRenderedTexts) {
    AppError e = AppError::request_failed(SourceError{"secret-host.example refused", {"inner cause"}});
    const std::string json = e.to_json_string();
    EXPECT_EQ(json.find("secret-host"), std::string::npos);
    EXPECT_EQ(json.find("inner cause"), std::string::npos);
    // The source is still kept on the error for callers that want it, together with its causes.
    // The assertion stops the test before the next line dereferences an empty value.
    ASSERT_TRUE(e.source().has_value());
    EXPECT_EQ(e.source()->causes.size(), 1u);
}

TEST(AppErrorTest, IoErrorBecomesInternalWithSystemText) {
    // ENOENT is 2 on Linux, and that number ends up in the text. The same form is expected below
    // from a std::error_code, where permission_denied is EACCES, number 13.
    AppError e = AppError::from_errno(ENOENT);
    EXPECT_EQ(e.kind(), AppError::Kind::Internal);
    EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
    auto j = nlohmann::json::parse(e.to_json_string());
    EXPECT_EQ(j["code"], "E3003");
    EXPECT_EQ(j["category"], "runtime");
    EXPECT_EQ(j["message"], U(9) + ": No such file or directory (os error 2)");
    EXPECT_EQ(j["details"], D(9));  // the I/O text is not part of the details
    EXPECT_EQ(AppError::from_io(std::make_error_code(std::errc::permission_denied)).text(),
              "Permission denied (os error 13)");
}

TEST(AppErrorTest, EscapesQuotesBackslashesAndControlCharacters) {
    AppError e = AppError::internal("a\"b\\c\nd\x01");
    const std::string text = e.to_json_string();
    // The raw string literal holds the backslashes as they stand in the JSON text, so this looks
    // at the escaped form; the next line checks that parsing gives the original bytes back.
    EXPECT_NE(text.find(R"(a\"b\\c\nd\u0001)"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text)["message"], U(9) + ": a\"b\\c\nd\x01");
}

TEST(AppErrorTest, InvalidUtf8StillGivesParsableJsonWithTheCode) {
    // Texts from files or peers may not be UTF-8; the page must still get the code.
    for (std::string bad : {std::string("\xff\xfe"), std::string("abc\xc3"), std::string("\xed\xa0\x80")}) {
        // The three inputs are broken in different ways: bytes that occur nowhere in UTF-8, a
        // two-byte character cut after its first byte, and an encoded surrogate (U+D800).
        AppError e = AppError::config_error(bad, 3);
        const std::string text = e.to_json_string();
        nlohmann::json j;
        // The parser throws on invalid UTF-8, so this fails if the bad bytes are passed through
        // unchanged.
        ASSERT_NO_THROW(j = nlohmann::json::parse(text)) << text;
        EXPECT_EQ(j["code"], "E5001");
        // These three bytes are U+FFFD, the replacement character, which has to stand in for what
        // could not be decoded.
        EXPECT_NE(j["message"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
    }
}

TEST(AppErrorTest, EqualErrorsDifferOnlyInTimestamp) {
    auto a = nlohmann::json::parse(AppError::token_expired().to_json_string());
    auto b = nlohmann::json::parse(AppError::token_expired().to_json_string());
    // The two errors may be rendered in different milliseconds, so the stamps are taken out before
    // comparing.
    a.erase("timestamp");
    b.erase("timestamp");
    EXPECT_EQ(a, b);
    EXPECT_EQ(AppError::validation("f", "m"), AppError::validation("f", "m"));
    EXPECT_FALSE(AppError::validation("f", "m") == AppError::validation("f", "n"));
}

}  // namespace

namespace {

TEST(AppErrorTest, TimestampIsTheClockInMilliseconds) {
    // The fraction has six digits on purpose: .456789 s must be cut to 456 ms, giving a value that
    // ends in 456, where rounding would give 457.
    auto t = corvessa::utils::time::parse_rfc3339("2026-12-17T01:02:03.456789Z").value();
    corvessa::utils::time::set_clock_for_testing([t] { return t; });
    auto j = nlohmann::json::parse(AppError::timeout().to_json_string());
    // Passes an empty function as soon as the text is rendered, so that the fixed time is not left
    // in place for later tests.
    corvessa::utils::time::set_clock_for_testing({});
    EXPECT_EQ(j["timestamp"].get<std::int64_t>(), 1797469323456);
}

}  // namespace
