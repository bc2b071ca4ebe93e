#include <gtest/gtest.h>

#include <string>

#include "utils/json.h"

namespace js = corvessa::utils::json;
using corvessa::AppError;

TEST(JsonParse, KeepsKeyOrderAndValues) {
    auto r = js::parse(R"({"zeta": 1, "alpha": [true, null, "x"], "mid": {"b": 2.5, "a": "é"}})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dump(), R"({"zeta":1,"alpha":[true,null,"x"],"mid":{"b":2.5,"a":"é"}})");
}

TEST(JsonParse, DuplicateKeys) {
    struct Case {
        const char* text;
        bool rejected_when_strict;
        std::string key;
        std::uint64_t line;
    };
    const Case cases[] = {
        {"{\"a\": 1, \"a\": 2}", true, "a", 1},
        {"{\n  \"a\": 1,\n  \"b\": {\"a\": 2},\n  \"a\": 3\n}", true, "a",
         4},  // nested "a" is another object
        {"{\"o\": {\n\"x\": 1,\n\n\"x\": 2}}", true, "x", 4},
        {"[{\"a\": 1}, {\"a\": 2}]", false, "", 0},  // siblings, no clash
        {"{\"a\": {\"a\": {\"a\": 1}}}", false, "", 0},
        {"{\"k\": [{\"q\": 1}], \"q\": 2}", false, "", 0},  // key set closed with the object
        {"{\"\": 1, \"\": 2}", true, "", 1},                // empty key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Lenient parsing keeps the last value, as nlohmann does.
        EXPECT_TRUE(js::parse(c.text).ok());
        auto strict = js::parse(c.text, {.reject_duplicate_keys = true});
        ASSERT_EQ(!strict.ok(), c.rejected_when_strict);
        if (strict.ok()) continue;
        EXPECT_EQ(strict.error().kind(), AppError::Kind::ConfigError);
        EXPECT_EQ(strict.error().text(), "duplicate key \"" + c.key + "\"");
        EXPECT_EQ(strict.error().number(), static_cast<std::int64_t>(c.line));
    }
}

TEST(JsonParse, SyntaxErrorsNameTheLine) {
    struct Case {
        const char* text;
        std::int64_t line;
    };
    const Case cases[] = {
        {"", 1},
        {"{\"a\": 1,}", 1},
        {"{\n\"a\": 1\n\"b\": 2\n}", 3},
        {"[1, 2]\n\n  x", 3},  // only whitespace may follow the value
        {"{\n\n\"a\": \"unterminated\n}", 3},
        {"{\"a\": tru}", 1},
        {"\"\xff\"", 1},  // invalid UTF-8
    };
    for (bool strict : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            auto r = js::parse(c.text, {.reject_duplicate_keys = strict});
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind(), AppError::Kind::ConfigError);
            EXPECT_EQ(r.error().number(), c.line);
            EXPECT_EQ(r.error().text().find("[json.exception"), std::string::npos) << r.error().text();
            EXPECT_FALSE(r.error().text().empty());
        }
    }
}
