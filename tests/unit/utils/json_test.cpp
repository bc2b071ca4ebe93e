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

// The tree keeps what the value views drop: every repeated member in text order, the sign form
// of integers and the text of fractional numbers.
TEST(JsonTree, KeepsRepeatsAndNumberForms) {
    auto t = js::parse_tree(R"({"n": [5, -3, -0, 1.50, 18446744073709551615], "k": 1, "k": "two"})");
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t->members.size(), 3u);
    EXPECT_EQ(t->members[1].first, "k");
    EXPECT_EQ(t->members[2].first, "k");
    EXPECT_EQ(t->members[2].second.s, "two");
    using K = js::Tree::Kind;
    const auto& n = t->members[0].second.items;
    ASSERT_EQ(n.size(), 5u);
    EXPECT_EQ(n[0].kind, K::UInt);
    EXPECT_EQ(n[0].u, 5u);
    EXPECT_EQ(n[1].kind, K::Int);
    EXPECT_EQ(n[1].i, -3);
    EXPECT_EQ(n[2].kind, K::Int);  // "-0" keeps its sign form, as the value view does
    EXPECT_EQ(n[3].kind, K::Float);
    EXPECT_EQ(n[3].s, "1.50");
    EXPECT_EQ(n[4].u, 18446744073709551615u);

    // The value views agree with nlohmann's own parser, the last repeat winning at the first's place.
    const char* text = R"({"a": 1, "b": {"x": -0, "x": [2.5, {"y": 1, "y": 2}]}, "a": 3})";
    EXPECT_EQ(js::to_ordered_json(*js::parse_tree(text)), js::OrderedJson::parse(text));
    EXPECT_EQ(js::to_ordered_json(*js::parse_tree(text)).dump(), js::OrderedJson::parse(text).dump());
    EXPECT_EQ(js::parse(text)->dump(), js::OrderedJson::parse(text).dump());
    EXPECT_TRUE(js::parse(text)->at("b").at("x").is_array());
    EXPECT_TRUE(js::parse("-0")->is_number_integer() && !js::parse("-0")->is_number_unsigned());
}

TEST(JsonTree, NamesEveryRepeatedKeyByItsObject) {
    struct Case {
        const char* text;
        std::vector<js::RepeatedKey> repeated;
        const char* listed;  // to_json with a repeat list member "!r", compact
    };
    const Case cases[] = {
        {R"({"a": 1, "b": 2})", {}, R"({"a":1,"b":2})"},
        {R"({"a": 1, "a": 2, "a": 3})", {{"", "a"}, {"", "a"}}, R"({"!r":["a","a"],"a":3})"},
        {R"({"d": {"k": 1, "k": 2}})", {{"/d", "k"}}, R"({"d":{"!r":["k"],"k":2}})"},
        {R"([{"k": 1}, {"k": 2, "k": 3}])", {{"/#", "k"}}, R"([{"k":1},{"!r":["k"],"k":3}])"},
        {R"({"l": [[{"q": 0, "q": 0}]]})", {{"/l/#/#", "q"}}, R"({"l":[[{"!r":["q"],"q":0}]]})"},
        // A value given again under a repeated key is read whole before it replaces the first.
        {R"({"o": {"z": 1}, "o": {"z": 1, "z": 2}})",
         {{"/o", "z"}, {"", "o"}},
         R"({"!r":["o"],"o":{"!r":["z"],"z":2}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = js::parse_tree(c.text);
        ASSERT_TRUE(t.ok());
        std::vector<js::RepeatedKey> repeated;
        js::to_ordered_json(*t, &repeated);
        EXPECT_EQ(repeated, c.repeated);
        EXPECT_EQ(js::to_json(*t, "!r").dump(), c.listed);
        EXPECT_EQ(js::to_json(*t).dump(), js::Json::parse(c.text).dump());
    }
}
