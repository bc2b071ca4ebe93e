/*
 * Checks that quoting wraps text in double quotes and escapes quotes, backslashes and control
 * characters, for plain strings and for file paths alike.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "utils/file.h"
#include "utils/quoted.h"

namespace {

using corvessa::utils::quoted;

TEST(Quoted, EscapesWhatCouldBreakALogLine) {
    // The input is a string_view so that the row with a NUL can give its length, 3 + 1 + 3 = 7; a
    // C string would end at "nul".
    struct Case {
        std::string_view in;
        std::string out;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"line\nnext\r\ttab", "\"line\\nnext\\r\\ttab\""},
        {std::string_view("nul\0end", 7), "\"nul\\0end\""},
        {"esc\x1b[31m del\x7f", "\"esc\\u{1b}[31m del\\u{7f}\""},
        {"Zürich 東京", "\"Zürich 東京\""},  // UTF-8 stays readable
    };
    for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out) << c.in;
}

TEST(Quoted, PathsAreQuotedTheSameWay) {
    // A file name holding a line break must not start a forged log line.
    EXPECT_EQ(corvessa::utils::file::quoted("/tmp/a\nERROR fake"), "\"/tmp/a\\nERROR fake\"");
    EXPECT_EQ(corvessa::utils::file::quoted("/home/u/\"x\""), "\"/home/u/\\\"x\\\"\"");
}

}  // namespace
