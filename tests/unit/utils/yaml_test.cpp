/*
 * Checks the YAML layer in both directions: text parsed into Node trees, trees emitted as text,
 * and trees built or edited by hand. The helpers parsed() and emitted() unwrap results for cases
 * that should succeed, while cases that should fail call parse() or emit() directly and inspect
 * the error. Much of the emitter testing rests on the parser, since emitted text is read back and
 * compared with the original value. A recurring rule is that a scalar keeps its type, so text that
 * looks like a number must stay a string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "utils/yaml.h"

namespace y = corvessa::utils::yaml;
using corvessa::AppError;
using y::Node;
using y::ScalarType;

namespace {

// On failure this records the error and returns a null node, so the test goes on; a find() on that
// node may have nothing to return.
Node parsed(std::string_view text, y::ParseOptions options = {}) {
    auto r = y::parse(text, options);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? std::move(r).value() : Node();
}

std::string emitted(const Node& n) {
    auto r = y::emit(n);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : std::string();
}

// The result refers into doc, which must outlive it. The static null node gives the failure path
// something that can be returned by reference.
const Node& value_of(const Node& doc) {
    const Node* v = doc.find("v");
    EXPECT_NE(v, nullptr);
    static const Node kNull;
    return v ? *v : kNull;
}

}  // namespace

TEST(YamlParse, CoreSchemaTyping) {
    struct Case {
        const char* value;  // as written after "v: "
        ScalarType type;
    };
    // Null and booleans count in three spellings: lower case, capitalised and upper case, so nULL
    // and tRUE are strings. The words yes and on are strings too. Hex takes no sign, which makes
    // -0x1F a string, and quotes, !!str or a block scalar force a string whatever the text looks
    // like.
    const Case cases[] = {
        {"", ScalarType::Null},           {"~", ScalarType::Null},          {"null", ScalarType::Null},
        {"Null", ScalarType::Null},       {"NULL", ScalarType::Null},       {"nULL", ScalarType::String},
        {"true", ScalarType::Bool},       {"True", ScalarType::Bool},       {"TRUE", ScalarType::Bool},
        {"false", ScalarType::Bool},      {"FALSE", ScalarType::Bool},      {"yes", ScalarType::String},
        {"on", ScalarType::String},       {"tRUE", ScalarType::String},     {"7890", ScalarType::Int},
        {"-12", ScalarType::Int},         {"+12", ScalarType::Int},         {"0o17", ScalarType::Int},
        {"0x1F", ScalarType::Int},        {"0xG", ScalarType::String},      {"-0x1F", ScalarType::String},
        {"1_000", ScalarType::String},    {"1.5", ScalarType::Float},       {"-.5", ScalarType::Float},
        {"1.", ScalarType::Float},        {"1e3", ScalarType::Float},       {"6.02E+23", ScalarType::Float},
        {".inf", ScalarType::Float},      {"-.Inf", ScalarType::Float},     {".NaN", ScalarType::Float},
        {".", ScalarType::String},        {"1e", ScalarType::String},       {"1.2.3.4", ScalarType::String},
        {"'7890'", ScalarType::String},   {"\"true\"", ScalarType::String}, {"''", ScalarType::String},
        {"\"null\"", ScalarType::String}, {"!!str 42", ScalarType::String}, {"|\n  42", ScalarType::String},
        {"rule", ScalarType::String},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Node doc = parsed(std::string("v: ") + c.value + "\n");
        const Node& v = value_of(doc);
        EXPECT_EQ(v.scalar_type(), c.type);
        EXPECT_EQ(v.is_null(), c.type == ScalarType::Null);
    }
}

// The accessors do not convert between strings and integers: asking for the wrong type gives
// nullopt, even when the text would parse.
TEST(YamlParse, QuotedNumberIsStringPlainIsInt) {
    const Node doc = parsed("a: \"7890\"\nb: 7890\nc: '7890'\n");
    EXPECT_EQ(doc.find("a")->as_string(), "7890");
    EXPECT_EQ(doc.find("a")->as_int(), std::nullopt);
    EXPECT_TRUE(doc.find("a")->quoted());
    EXPECT_EQ(doc.find("b")->as_int(), 7890);
    EXPECT_EQ(doc.find("b")->as_string(), std::nullopt);
    EXPECT_FALSE(doc.find("b")->quoted());
    EXPECT_EQ(doc.find("c")->as_string(), "7890");
}

TEST(YamlParse, ScalarValues) {
    const Node doc = parsed(
        "hex: 0x1F\noct: 0o17\nneg: -42\nbig: 99999999999999999999\nmin: -9223372036854775808\n"
        "f: 1.5e2\ninf: -.inf\nnan: .nan\nyes: True\nno: false\n");
    // 0x1F is 16 + 15 = 31, and 0o17 is 8 + 7 = 15.
    EXPECT_EQ(doc.find("hex")->as_int(), 31);
    EXPECT_EQ(doc.find("oct")->as_int(), 15);
    EXPECT_EQ(doc.find("neg")->as_int(), -42);
    // The type follows from the spelling, not the size. Twenty nines remain an Int although
    // as_int() cannot hold them, and as_double() gives the nearest value.
    EXPECT_EQ(doc.find("big")->scalar_type(), ScalarType::Int);
    EXPECT_EQ(doc.find("big")->as_int(), std::nullopt);  // beyond 64 bits
    EXPECT_DOUBLE_EQ(*doc.find("big")->as_double(), 1e20);
    // The magnitude of this value is one more than INT64_MAX, so it fits only when the sign is
    // taken into account.
    EXPECT_EQ(doc.find("min")->as_int(), INT64_MIN);
    EXPECT_DOUBLE_EQ(*doc.find("f")->as_double(), 150.0);
    EXPECT_DOUBLE_EQ(*doc.find("neg")->as_double(), -42.0);
    EXPECT_EQ(*doc.find("inf")->as_double(), -INFINITY);
    EXPECT_TRUE(std::isnan(*doc.find("nan")->as_double()));
    EXPECT_EQ(doc.find("yes")->as_bool(), true);
    EXPECT_EQ(doc.find("no")->as_bool(), false);
    EXPECT_EQ(doc.find("no")->as_int(), std::nullopt);
}

TEST(YamlParse, KeyOrderLinesAndNesting) {
    const Node doc = parsed(
        "zeta: 1\n"
        "alpha:\n"
        "  - name: a\n"
        "    port: 1\n"
        "  - [x, y]\n"
        "mid: {b: 2, a: 3}\n");
    ASSERT_TRUE(doc.is_mapping());
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.entries()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid"}));
    const Node& alpha = *doc.find("alpha");
    ASSERT_TRUE(alpha.is_sequence());
    ASSERT_EQ(alpha.items().size(), 2u);
    // Lines count from 1, and a mapping inside a list takes the line of its first key: zeta is on
    // 1, alpha on 2, this item on 3.
    EXPECT_EQ(alpha.items()[0].line(), 3u);
    EXPECT_EQ(alpha.items()[0].find("port")->line(), 4u);
    EXPECT_EQ(alpha.items()[1].items()[1].as_string(), "y");
    // Flow mappings keep the written order as well; sorted keys would put a first.
    EXPECT_EQ(doc.find("mid")->entries().front().first, "b");
}

TEST(YamlParse, DuplicateKeys) {
    struct Case {
        const char* text;
        std::string key;
        // This is the line of the repeated key, not of its first use.
        std::uint64_t line;  // 0: no duplicate
    };
    const Case cases[] = {
        {"a: 1\nb: 2\na: 3\n", "a", 3}, {"m:\n  x: 1\n  x: 2\n", "x", 3},
        {"{p: 1, p: 2}", "p", 1},       {"\"7890\": a\n7890: b\n", "7890", 2},  // keys are texts
        {"- a: 1\n- a: 2\n", "", 0},                                            // separate mappings
        {"a: {a: 1}\n", "", 0},
    };
    // A mapping past the linear-scan size uses a key set; put the duplicate there too.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "k" + std::to_string(i) + ": 1\n";
    many += "k7: 2\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Node lenient = parsed(c.text);
        auto strict = y::parse(c.text, {.reject_duplicate_keys = true});
        if (c.line == 0) {
            EXPECT_TRUE(strict.ok());
            continue;
        }
        ASSERT_FALSE(strict.ok());
        EXPECT_EQ(strict.error().kind(), AppError::Kind::ConfigError);
        EXPECT_EQ(strict.error().text(), "duplicate key \"" + c.key + "\"");
        // The error carries the line in number(), apart from the message text.
        EXPECT_EQ(strict.error().number(), static_cast<std::int64_t>(c.line));
    }
    // Lenient: both entries kept, find() answers the first.
    const Node doc = parsed("a: 1\na: 2\n");
    EXPECT_EQ(doc.entries().size(), 2u);
    EXPECT_EQ(doc.find("a")->as_int(), 1);
    auto strict = y::parse(many, {.reject_duplicate_keys = true});
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().number(), 41);
    // Cutting off the six characters of "k7: 2\n" leaves 40 distinct keys, which strict mode must
    // accept. This shows that the failure above came from the duplicate alone.
    EXPECT_TRUE(y::parse(many.substr(0, many.size() - 6), {.reject_duplicate_keys = true}).ok());
}

TEST(YamlParse, ErrorsCarryTheLine) {
    struct Case {
        const char* text;
        std::int64_t line;
    };
    const Case cases[] = {
        {"a: 1\nb: [1, 2\n", 3},  // unclosed flow sequence: found at the end
        {"a: 1\n  b: 2\n", 2},    // bad indentation
        {"a: 1\nb: \"open\n", 3}, {"ok: 1\nlist:\n- a\nbad: : x\n", 4},
        {"a: *nowhere\n", 1},    // unknown anchor
        {"? [a, b]\n: c\n", 1},  // keys must be scalars
        {"a:\tb\n\tc: d\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = y::parse(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), AppError::Kind::ConfigError);
        EXPECT_EQ(r.error().number(), c.line) << r.error().text();
        EXPECT_FALSE(r.error().text().empty());
    }
}

TEST(YamlParse, EmptyTextCommentsAndDocuments) {
    // Empty input is a valid document holding null, not an error.
    EXPECT_TRUE(parsed("").is_null());
    EXPECT_TRUE(parsed("# only a comment\n").is_null());
    EXPECT_EQ(parsed("---\na: 1\n...\n---\nb: 2\n").entries().size(), 1u);  // first document only
    EXPECT_EQ(parsed("plain text").as_string(), "plain text");
    EXPECT_FALSE(y::parse("\"top\"\n]").ok());  // garbage after a root scalar is still an error
}

TEST(YamlParse, AnchorsAreCopiedAndExpansionIsCapped) {
    const Node doc = parsed(
        "base: &b {type: ss, port: 1}\n"
        "names: &n [a, b]\n"
        "groups:\n"
        "  - proxies: *n\n"
        "    opts: *b\n"
        "  - proxies: *n\n");
    const Node& g = *doc.find("groups");
    // Node comparison goes by content, so the expanded alias equals the anchored list.
    EXPECT_EQ(*g.items()[0].find("proxies"), *doc.find("names"));
    EXPECT_EQ(g.items()[0].find("opts")->find("port")->as_int(), 1);
    EXPECT_EQ(g.items()[1].find("proxies")->items().size(), 2u);

    // Nine levels of ten-fold aliases would be a billion nodes.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Each round writes a line such as "b: &b [*a, *a, ...]" with ten aliases to the letter
    // before. Fully expanded, a holds 10 scalars, b 100 and c 1000, while the text grows by just
    // one short line per level.
    for (char c = 'b'; c <= 'j'; ++c) {
        const char p = static_cast<char>(c - 1);
        laughs += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + p;
        laughs += "]\n";
    }
    auto r = y::parse(laughs);
    ASSERT_FALSE(r.ok());
    // The message has to mention the alias, which ties the refusal to the expansion limit and not
    // to some other syntax error.
    EXPECT_NE(r.error().text().find("alias"), std::string::npos);
}

TEST(YamlParse, DeepNestingIsRefused) {
    // Input this deep must come back as an ordinary error instead of exhausting the stack; a
    // hundred balanced levels must still parse.
    EXPECT_FALSE(y::parse(std::string(100000, '[')).ok());
    EXPECT_TRUE(y::parse(std::string(100, '[') + std::string(100, ']')).ok());
}

TEST(YamlEmit, LayoutOfABlockDocument) {
    Node root = Node::mapping();
    root.set("mixed-port", Node::integer(7890));
    root.set("allow-lan", Node::boolean(false));
    root.set("mode", Node::string("rule"));
    // set() returns a reference to the stored node, so filling proxies changes root itself. The
    // reference is last used before the next root.set(), so the test does not rely on entries
    // staying in place as root grows.
    Node& proxies = root.set("proxies", Node::sequence());
    Node p = Node::mapping();
    p.set("name", Node::string("🇭🇰 香港 01"));
    // Text made of digits must come out in quotes, or it would be read back as an integer.
    p.set("port", Node::string("443"));
    p.set("udp", Node::boolean(true));
    proxies.push_back(std::move(p));
    root.set("empty-list", Node::sequence());
    root.set("empty-map", Node::mapping());
    root.set("nothing", Node::null());
    // The ".0" has to be written, since a bare 1 would be read back as an Int.
    root.set("ratio", Node::floating(1.0));
    EXPECT_EQ(emitted(root),
              "mixed-port: 7890\n"
              "allow-lan: false\n"
              "mode: rule\n"
              "proxies:\n"
              "- name: 🇭🇰 香港 01\n"
              "  port: '443'\n"
              "  udp: true\n"
              "empty-list: []\n"
              "empty-map: {}\n"
              "nothing: null\n"
              "ratio: 1.0\n");
}

TEST(YamlEmit, StringsThatWouldChangeTypeAreQuoted) {
    struct Case {
        const char* text;
        bool plain;
    };
    // Quoting goes further than this parser needs. It reads yes, off, 1_000, 0b101 and 1:30 as
    // strings, but YAML 1.1 readers take them for booleans or numbers. A colon or dash inside a
    // word is harmless, so URLs and IPv6 addresses stay plain.
    const Case cases[] = {
        {"true", false},        {"False", false},      {"null", false},
        {"~", false},           {"", false},           {"7890", false},
        {"0x10", false},        {"0o7", false},        {"-1.5", false},
        {".inf", false},        {"1e3", false},        {": x", false},
        {"- a", false},         {"#c", false},         {"a: b", false},
        {"yes", false},         {"off", false},        {"1_000", false},
        {"0b101", false},       {"1:30", false},       {" lead", false},
        {"trail ", false},      {"[x]", false},        {"*a", false},
        {"&a", false},          {"rule", true},        {"1.2.3.4", true},
        {"a b", true},          {"香港", true},        {"x-1", true},
        {"http://h:1/p", true}, {"2001:db8::1", true}, {"DOMAIN-SUFFIX,ads.com,REJECT", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Node root = Node::mapping();
        root.set("k", Node::string(c.text));
        const std::string out = emitted(root);
        // The comparison is with the bare text, so any quoting or escaping at all makes the left
        // side false.
        EXPECT_EQ(out == std::string("k: ") + c.text + "\n", c.plain) << out;
        // Whatever the style, it reads back as the same string.
        const Node back = parsed(out);
        EXPECT_EQ(back.find("k")->as_string(), c.text) << out;
    }
    // Keys follow the same rule.
    Node keys = Node::mapping();
    keys.set("true", Node::integer(1));
    keys.set("", Node::integer(2));
    // An empty key needs quotes to be visible as a key.
    EXPECT_EQ(emitted(keys), "'true': 1\n'': 2\n");
}

TEST(YamlEmit, MultiLineAndUnicodeStrings) {
    // The rows differ in what a block scalar easily loses: no final newline, one or several,
    // leading spaces on the first line, and control characters that need escapes.
    const char* texts[] = {
        "line1\nline2\n",
        "line1\nline2",
        "ends with two\n\n",
        "\n",
        "  indented first\nsecond\n",
        "tab\there and a bell \x07",
        "🇯🇵 東京 | 🇺🇸 US ✓",
        "\xee\x80\x80 private use \xf0\x9f\x98\x80",  // U+E000 beside an emoji
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Node root = Node::mapping();
        root.set("s", Node::string(text));
        // A key after the string shows that trailing newlines end where they should and do not
        // swallow the next entry.
        root.set("after", Node::integer(1));
        const std::string out = emitted(root);
        // None of the inputs contains three dots, so a match could only be a document end marker.
        EXPECT_EQ(out.find("..."), std::string::npos) << out;
        EXPECT_EQ(out.back(), '\n');
        const Node back = parsed(out);
        EXPECT_EQ(back.find("s")->as_string(), text) << out;
    }
    Node root = Node::mapping();
    root.set("s", Node::string("line1\nline2\n"));
    EXPECT_EQ(emitted(root), "s: |\n  line1\n  line2\n");
    // The control character rules out plain output and forces an escaped style, yet the emoji must
    // not turn into escapes with it.
    root.set("s", Node::string("🇭🇰 and \"q\"\x01"));
    const std::string escaped = emitted(root);
    EXPECT_NE(escaped.find("🇭🇰"), std::string::npos) << escaped;  // raw UTF-8 even when escaping
}

TEST(YamlEmit, EmitParseIsAFixedPoint) {
    const char* source =
        "port: 7890\n"
        "quoted: \"7890\"\n"
        "flag: yes\n"
        "t: true\n"
        "f: 1.50\n"
        "hex: 0x1F\n"
        "n: ~\n"
        "empty: ''\n"
        "proxies:\n"
        "  - {name: \"🇸🇬 SG\", type: ss, server: 1.2.3.4, port: 8388, cipher: aes-128-gcm, "
        "password: \"123456\", udp: true}\n"
        "  - name: \"- dash\"\n"
        "    plugin-opts: {mode: websocket, headers: {Host: example.org}}\n"
        "rules:\n"
        "  - MATCH,DIRECT\n"
        "text: |\n"
        "  a\n"
        "  b\n";
    // The source mixes quoting, flow and block styles and number spellings. The first emit may
    // change the layout but not the values; from then on, parsing and emitting must reproduce the
    // same text.
    const Node first = parsed(source);
    const std::string once = emitted(first);
    const Node second = parsed(once);
    EXPECT_EQ(second, first);
    EXPECT_EQ(emitted(second), once);
    EXPECT_EQ(second.find("quoted")->as_string(), "7890");
    EXPECT_EQ(second.find("flag")->as_string(), "yes");
    EXPECT_EQ(second.find("proxies")->items()[0].find("password")->as_string(), "123456");
    // rfind with position 0 tests only the start of the text: no document marker may be written
    // there.
    EXPECT_EQ(once.rfind("---", 0), std::string::npos);
}

TEST(YamlEmit, RootScalarsAndBuiltValues) {
    EXPECT_EQ(emitted(Node()), "null\n");
    EXPECT_EQ(emitted(Node::string("hello")), "hello\n");
    EXPECT_EQ(emitted(Node::integer(-3)), "-3\n");
    // The value -2.0 checks that a whole number keeps its Float type, and 0.1 that enough digits
    // are written for exact equality after reading back.
    const double values[] = {0.1, -2.0, 1e300, INFINITY, -INFINITY};
    for (double v : values) {
        const Node back = parsed(emitted(Node::floating(v)));
        EXPECT_EQ(back.scalar_type(), ScalarType::Float);
        EXPECT_EQ(back.as_double(), v);
    }
    // NaN is not equal to itself, so it cannot go through the loop above.
    EXPECT_TRUE(std::isnan(*parsed(emitted(Node::floating(NAN))).as_double()));
    // Bytes that are not valid UTF-8 make emit() return an error.
    EXPECT_FALSE(y::emit(Node::string("bad \xff utf-8")).ok());
}

TEST(YamlNode, EditingMappingsAndSequences) {
    Node m = Node::mapping();
    m.set("a", Node::integer(1));
    m.set("b", Node::integer(2));
    // Assigning to an existing key must not move it to the end or add a second entry.
    m.set("a", Node::integer(3));  // replaced in place, order kept
    ASSERT_EQ(m.entries().size(), 2u);
    EXPECT_EQ(m.entries()[0].first, "a");
    EXPECT_EQ(m.find("a")->as_int(), 3);
    EXPECT_TRUE(m.erase("a"));
    // The return value tells whether something was removed, so a second erase gives false.
    EXPECT_FALSE(m.erase("a"));
    EXPECT_EQ(m.find("a"), nullptr);

    Node dup = parsed("k: 1\nk: 2\nj: 3\n");
    EXPECT_TRUE(dup.erase("k"));  // every occurrence goes
    EXPECT_EQ(dup.entries().size(), 1u);

    Node s;
    s.push_back(Node::string("x"));  // a null node becomes a sequence
    EXPECT_TRUE(s.is_sequence());
    EXPECT_EQ(s.items().size(), 1u);

    // The hex spelling does not take part in the comparison, but the scalar type does, as the next
    // check shows.
    EXPECT_EQ(Node::integer(16), parsed("0x10"));  // compared by value
    EXPECT_NE(Node::string("16"), Node::integer(16));
}
