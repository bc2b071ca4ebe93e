// Which output lines of the core tell why it gave up, and what of them reaches the user.
#include <gtest/gtest.h>

#include "core/error_line.h"

namespace corvessa::core::error_line {
namespace {

// Feeds single output lines to core_error_message and compares what comes back. A line with level
// error or fatal gives its msg value with the quoting undone, other levels give nothing, and a
// line starting with "panic:" counts only when it came from standard error. The first test covers
// these choices in a table, and the second covers the length limit.
TEST(CoreErrorLine, ErrorAndFatalLinesGiveTheirMessage) {
    struct Row {
        const char* line;
        bool from_stderr;
        // No value means the line is not to be reported. The whole optional is compared, so a line
        // that wrongly gives a message fails too.
        std::optional<std::string> message;
    };
    const Row rows[] = {
        {R"(time="2025-01-02T15:04:05.1+08:00" level=fatal msg="Parse config error: rules[3] [GEOIP,CN,DIRECT] error: can't download MMDB")",
         false, "Parse config error: rules[3] [GEOIP,CN,DIRECT] error: can't download MMDB"},
        {R"(time="2025-01-02T15:04:05Z" level=error msg="Start TUN listening error: operation not permitted")",
         false, "Start TUN listening error: operation not permitted"},
        // Go's quoting: escaped quotes and backslashes are undone, a line break becomes a blank.
        {R"(time="x" level=error msg="proxy \"hk\" at C:\\x failed\nagain")", false,
         R"(proxy "hk" at C:\x failed again)"},
        {R"(level=fatal msg=unquoted time="x")", false, "unquoted"},
        {R"(time="x" level=info msg="RESTful API listening at: 127.0.0.1:9090")", false, std::nullopt},
        {R"(time="x" level=warning msg="error in the message text only")", false, std::nullopt},
        {R"(time="x" msg="no level" )", false, std::nullopt},
        {R"(time="x" level=error)", false, std::nullopt},
        {R"(time="x" level=error msg="")", false, std::nullopt},
        {R"(time="x" xlevel=fatal msg="a field that only ends in level")", false, std::nullopt},
        {"panic: runtime error: index out of range [3] with length 3", true,
         "panic: runtime error: index out of range [3] with length 3"},
        {"panic: on standard output is no Go panic", false, std::nullopt},
        {"goroutine 1 [running]:", true, std::nullopt},
        {"", true, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(core_error_message(r.line, r.from_stderr), r.message);
    }
}

TEST(CoreErrorLine, LongMessagesAreCutWithoutSplittingACharacter) {
    // 499 ASCII bytes, then a three-byte character that would cross the 500-byte limit.
    std::string line = "level=fatal msg=\"";
    line.append(499, 'a');
    line.append("\xE8\xA7\x84");
    line.append(50, 'b');
    line.push_back('"');
    // The full message is 499 + 3 + 50 = 552 bytes. A plain cut at 500 would keep one byte of the
    // three-byte character, so the cut moves back to 499.
    auto m = core_error_message(line, false);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, std::string(499, 'a'));
    // Exactly 500 bytes is still within the limit and must come back whole.
    std::string exact = "level=fatal msg=\"";
    exact.append(500, 'c');
    exact.push_back('"');
    auto short_one = core_error_message(exact, false);
    EXPECT_EQ(short_one->size(), 500u);
}

}  // namespace
}  // namespace corvessa::core::error_line
