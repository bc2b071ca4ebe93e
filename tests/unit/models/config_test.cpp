// Readers and writers of the remote configuration records, as tables of JSON inputs.
#include <gtest/gtest.h>

#include "models/config.h"
#include "utils/base64.h"

namespace corvessa::models::config {
namespace {

// A value of the wrong kind reads as false and is not an error. The rows pin the borders: an
// integer is true when it is non-zero and fits a signed 64-bit number, so 9223372036854775807 is
// true and 18446744073709551615 (2^64 - 1) is false. A fraction or exponent makes the number false
// even when it equals one, as with 1.0. Strings are matched whole and without trimming, so "YES"
// is true and " true" is not.
TEST(PhpBool, Table) {
    struct Case {
        const char* json;
        bool expected;
    };
    const Case cases[] = {
        {"true", true},
        {"false", false},
        {"-1", true},
        {"0", false},
        {"7", true},
        {"18446744073709551615", false},
        {"9223372036854775807", true},
        {"-9223372036854775808", true},
        {"1.0", false},
        {"1e3", false},
        {"-0", false},
        {R"("True")", true},
        {R"("YES")", true},
        {R"("1")", true},
        {R"(" true")", false},
        {R"("on")", false},
        {R"("2")", false},
        {R"("")", false},
        {"[]", false},
        {"{}", false},
        {"null", false},
        {"[1]", false},
    };
    for (const auto& c : cases) {
        auto r = php_bool_from_text(c.json);
        // ASSERT guards the r.value() below. It ends the whole test at the first row that fails to
        // parse, while a wrong value only marks its row and lets the loop go on.
        ASSERT_TRUE(r.ok()) << c.json;
        EXPECT_EQ(r.value(), c.expected) << c.json;
    }
    // Malformed JSON is the one input here that gives an error, which keeps a broken document
    // distinct from a value that reads as false.
    EXPECT_FALSE(php_bool_from_text("tru").ok());
}

// Zero is the answer for whatever is not an integer or a string holding exactly one, so a caller
// cannot tell a real 0 from an unusable value. Out-of-range input also gives 0 instead of being
// clamped: 9223372036854775808 is one above INT64_MAX, yet the same digits with a minus sign are
// exactly INT64_MIN and are kept. A leading plus or zero is accepted in a string, and "07" is
// decimal 7.
TEST(PhpI64, Table) {
    struct Case {
        const char* json;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"5", 5},
        {"-7", -7},
        {"1.5", 0},
        {"true", 0},
        {"null", 0},
        {"[1]", 0},
        {R"("-7")", -7},
        {R"("+1")", 1},
        {R"("07")", 7},
        {R"(" 1")", 0},
        {R"("1.0")", 0},
        {R"("")", 0},
        {R"("+")", 0},
        {R"("-")", 0},
        {R"("9223372036854775808")", 0},
        {R"("-9223372036854775808")", INT64_MIN},
        {"9223372036854775808", 0},
    };
    for (const auto& c : cases) {
        auto doc = parse_strict_json(c.json);
        ASSERT_TRUE(doc.ok()) << c.json;
        // php_i64 takes a parsed value and returns a plain number, so parse errors have to be
        // caught by the check before it.
        EXPECT_EQ(php_i64(doc->value), c.expected) << c.json;
    }
}

TEST(OssConfigReader, MinimalDocumentReadsWithDefaultsAndWritesAllTenKeys) {
    auto cfg = read_oss_config_text(R"({"domain":["https://a.example.com"]})");
    ASSERT_TRUE(cfg.ok()) << cfg.error().display();
    EXPECT_EQ(cfg->api_path, "api/v1");
    // Each optional is tested as present or absent, so one field that is set is enough to fail
    // this line.
    EXPECT_FALSE(cfg->version || cfg->cust_domain || cfg->ui_control || cfg->crisp_id);
    // The comparison is on text, so it also fixes the key order, the lack of white space, and that
    // an absent optional is written as null instead of being left out. The default api_path is
    // written out as a real value, because the reader refuses null for that key.
    EXPECT_EQ(
        write_oss_config(cfg.value()),
        R"({"domain":["https://a.example.com"],"version":null,"download":null,"notes":null,"crisp_id":null,)"
        R"("api_path":"api/v1","app_name_note":null,"invite_code":null,"cust_domain":null,"ui_control":null})");
}

// Both spellings of a key count as one field: ui_control beside uiControl is a duplicate, and the
// error names the field by one fixed spelling whichever came second. Unknown keys are skipped
// whole, so the repeated "x" inside "extra" does no harm, while a repeated "domain" is refused. An
// empty domain list is readable at this level; parse_oss_document is what turns it down.
TEST(OssConfigReader, StructureTable) {
    struct Case {
        const char* json;
        bool readable;
        const char* error_part;  // expected in the error text when unreadable
    };
    const Case cases[] = {
        {R"({"api_path":"x"})", false, "missing field `domain`"},
        {R"({"domain":null})", false, "expected a sequence"},
        {R"({"domain":["a",1]})", false, "expected a string"},
        {R"({"domain":[]})", true, ""},
        {R"({"domain":[],"api_path":null})", false, "expected a string"},
        {R"({"domain":[],"domain":[]})", false, "duplicate field `domain`"},
        {R"({"domain":[],"ui_control":{},"uiControl":{}})", false, "duplicate field `ui_control`"},
        {R"({"domain":[],"ui_control":{"showSupport":1,"show_support":1}})", false,
         "duplicate field `showSupport`"},
        {R"({"domain":[],"version":{"windows":1}})", false, "expected a string"},
        {R"({"domain":[],"version":3})", false, "struct VantrelVersion"},
        {R"({"domain":[],"cust_domain":{"domain":null}})", false, "expected a string"},
        {R"({"domain":[],"cust_domain":[]})", false, "struct CustDomain"},
        {R"({"domain":[],"ui_control":"x"})", false, "struct UiControl"},
        {R"([["a"]])", false, "struct OssConfig"},
        {R"({"domain":[],"extra":{"x":1,"x":2},"other":[1,{}]})", true, ""},
        {R"({"domain":[]} {})", false, ""},
    };
    for (const auto& c : cases) {
        auto r = read_oss_config_text(c.json);
        EXPECT_EQ(r.ok(), c.readable) << c.json;
        // An empty error_part skips the text check, for rows where only the refusal matters.
        if (!r.ok() && *c.error_part) {
            EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << r.error().text();
        }
    }
}

// An absent key and a null one are different inputs here. In the first document showSupport is
// null and reads as false, while show_gift_card is missing and takes its default, true.
TEST(OssConfigReader, FieldValuesTable) {
    auto cfg = read_oss_config_text(R"({"domain":["d"],"api_path":"","ui_control":{"showSupport":null},
        "cust_domain":{"status":1,"domain":"https://c.example.com"},
        "version":{"windows":"2.6.0","ios":null}})");
    ASSERT_TRUE(cfg.ok()) << cfg.error().display();
    // The default stands in for a missing key only; an empty string that was sent is kept.
    EXPECT_EQ(cfg->api_path, "");
    EXPECT_EQ(cfg->ui_control, (UiControl{false, true}));
    // The number 1 becomes true for status, and the two members the document leaves out come back
    // as an empty string and false.
    EXPECT_EQ(cfg->cust_domain, (CustDomain{true, "", "https://c.example.com", false}));
    EXPECT_EQ(cfg->version, (VantrelVersion{"2.6.0", std::nullopt, std::nullopt, std::nullopt}));

    auto alt = read_oss_config_text(
        R"({"domain":[],"uiControl":{"show_support":"YES","show_gift_card":0},"cust_domain":null})");
    ASSERT_TRUE(alt.ok());
    EXPECT_EQ(alt->ui_control, (UiControl{true, false}));
    EXPECT_FALSE(alt->cust_domain.has_value());

    // An empty object still counts as present, so the optional is set and holds both defaults,
    // unlike the null cust_domain above, which leaves its optional empty.
    auto empty_ui = read_oss_config_text(R"({"domain":[],"ui_control":{}})");
    ASSERT_TRUE(empty_ui.ok());
    EXPECT_EQ(empty_ui->ui_control, (UiControl{true, true}));
}

TEST(OssConfigReader, WrittenFormReadsBackEqual) {
    OssConfig c;
    c.domain = {"https://a", "https://b"};
    // Set and unset members alternate, so a writer or reader that shifted or dropped one would
    // break the equality at the end.
    c.version = VantrelVersion{"1", std::nullopt, "3", std::nullopt};
    c.notes = "n";
    c.api_path = "p";
    c.cust_domain = CustDomain{true, "edge", "https://c", true};
    c.ui_control = UiControl{false, true};
    auto back = read_oss_config_text(write_oss_config(c));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), c);
}

TEST(OssDocument, WireFormTable) {
    // The length matters. These 37 bytes are twelve groups of three and one byte over, so the
    // encoding is 52 characters and ends in two padding signs.
    const std::string json = R"({"domain":["https://a.example.org/"]})";
    const std::string b64 = utils::base64::encode(json);
    std::string unpadded = b64;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    // With a sample whose length divides by three, unpadded would equal b64, and its row would
    // expect a valid body to be refused.
    ASSERT_NE(unpadded, b64) << "the sample must need padding";
    // Eight characters are two whole base64 groups, so the line break is the sole defect. White
    // space is accepted around the text but not within it.
    const std::string broken = b64.substr(0, 8) + "\n" + b64.substr(8);
    struct Case {
        std::string body;
        bool document;
    };
    const Case cases[] = {
        {b64, true},
        {"\r\n" + b64 + "\n", true},
        {"\xC2\xA0 " + b64 + "\t\xE3\x80\x80", true},  // Unicode white space around it
        {unpadded, false},
        {broken, false},
        {utils::base64::encode(R"({"domain":[]})"), false},          // no candidate domain
        {utils::base64::encode("\xFF{\"domain\":[\"a\"]}"), false},  // not UTF-8
        {utils::base64::encode(R"({"domain":["a"]} x)"), false},     // trailing garbage
        {utils::base64::encode(R"({"domain":["a"],"domain":["b"]})"), false},
        {json, false},  // plain JSON is no document
    };
    // The result is an optional, so the rows can tell that a body was refused but not at which
    // stage: base64, UTF-8, JSON or the domain list.
    for (const auto& c : cases) EXPECT_EQ(parse_oss_document(c.body).has_value(), c.document) << c.body;
}

// Flags go through lenient reading, so the string "1" and the number 1 both give 1. Entries of the
// suffix list that are not strings are dropped and the rest keep their order.
TEST(V2bConfigReader, LenientFieldsTable) {
    auto doc = parse_strict_json(R"({"is_email_verify":"1","is_invite_force":1,
        "email_whitelist_suffix":["a.com",3,null,"b.com"],"app_url":null,"unknown":[1]})");
    ASSERT_TRUE(doc.ok());
    auto c = read_v2b_config(doc->value, &doc.value());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->is_email_verify, 1);
    EXPECT_EQ(c->is_invite_force, 1);
    EXPECT_EQ(c->email_whitelist_suffix, (std::vector<std::string>{"a.com", "b.com"}));
    EXPECT_EQ(c->is_recaptcha, 0);
    EXPECT_FALSE(c->app_url || c->logo);

    struct Case {
        const char* json;
        bool readable;
    };
    // Leniency depends on the field: a number for logo refuses the record, while a fraction for
    // is_recaptcha or a plain string for the suffix list does not. A record may also come as an
    // array, read by position, and may stop early, as the six-element row does.
    const Case cases[] = {
        {R"({"logo":5})", false},
        {R"({"logo":"x","email_whitelist_suffix":"a.com"})", true},
        {R"({"is_recaptcha":1.5,"is_email_verify":true})", true},
        {R"({"app_url":"x","app_url":"y"})", false},
        {R"([1,0,["a"],0,null,"d"])", true},
        {R"([1,0,[],0,null,null,null,null,9])", false},
        {"null", false},
        {R"("text")", false},
    };
    for (const auto& k : cases) {
        auto d = parse_strict_json(k.json);
        // Every row must parse, including the one with app_url twice, so a refusal below comes
        // from read_v2b_config and not from the JSON parser.
        ASSERT_TRUE(d.ok()) << k.json;
        EXPECT_EQ(read_v2b_config(d->value, &d.value()).ok(), k.readable) << k.json;
    }
}

}  // namespace
}  // namespace corvessa::models::config
