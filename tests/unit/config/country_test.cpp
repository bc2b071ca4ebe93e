// Country matching of node names and grouping of a stored subscription.
#include <gtest/gtest.h>

#include "commands/config/country.h"
#include "commands/config/country_table.h"
#include "config_test_support.h"

namespace corvessa::commands::config::country {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempAppTest;
using testing_support::write_file;

// Pins the size and both ends of the table. Adding a row or a keyword means changing these totals.
// Row order matters as well, since it decides between keywords of equal length.
TEST(CountryTable, HasEveryRowAndKeyword) {
    const auto& table = country_table();
    EXPECT_EQ(table.size(), 108u);
    std::size_t keywords = 0;
    for (const auto& row : table) keywords += row.keywords.size();
    EXPECT_EQ(keywords, 447u);
    EXPECT_EQ(table.front().code, "HK");
    EXPECT_EQ(table.back().code, "UG");
}

// The three stages run in strict order, and a later one counts only if the earlier ones find
// nothing. "香港 JP 01" is JP because the token JP is found before any keyword is tried.
TEST(MatchCountry, CodesThenFlagsThenKeywords) {
    struct Case {
        const char* name;
        const char* code;
    };
    // Keyword length decides before table order: in "Austria Vienna" both "Austria" and the
    // shorter "AUS" fit, and the longer one gives AT. Names that only carry traffic or expiry
    // notices match nothing and end as OTHER.
    const Case cases[] = {
        // Codes: a token as written or upper-cased.
        {"HK-01", "HK"},
        {"hk|IPLC|02", "HK"},
        {"Node US 01", "US"},
        {"Hk 01", "HK"},
        {"Plugin IN 1", "IN"},
        {"🇺🇸 HK 01", "HK"},         // a code token beats a flag
        {"香港 JP 01", "JP"},       // and a keyword
        {"\xEF\xAC\x81 01", "FI"},  // U+FB01 "ﬁ" upper-cases to FI
        // Flags.
        {"🇯🇵 01", "JP"},
        {"🇩🇪 Tokyo", "DE"},  // a flag beats a keyword
        {"x🇸🇬y", "SG"},
        // Keywords: longest first, then table order; tokens, substrings and upper-cased forms.
        {"美国洛杉矶 03", "US"},  // "洛杉矶" before "美国"
        {"中国香港 IPLC", "HK"},  // "中国香港" before "中国"
        {"Hong Kong", "HK"},
        {"HONGKONG-BGP", "HK"},
        {"japan premium", "JP"},
        {"Austria Vienna", "AT"},  // "Austria" before "AUS"
        {"Cancel", "CA"},          // "CAN" inside a longer word
        {"台灣 01", "TW"},
        {"狮城 02", "SG"},
        {"London 03", "GB"},
        // Nothing.
        {"剩余流量：100GB", "OTHER"},
        {"套餐到期：2025-01-01", "OTHER"},
        {"", "OTHER"},
        {"节点 01", "OTHER"},
    };
    for (const auto& c : cases) EXPECT_EQ(match_country(c.name).code, c.code) << c.name;

    // A name without a match still gets a full record with a name and a flag.
    const CountryInfo& other = match_country("nothing here 42");
    EXPECT_EQ(other.name, "其他");
    EXPECT_EQ(other.flag, "\xF0\x9F\x8C\x90");
    const CountryInfo& hk = match_country("HK");
    EXPECT_EQ(hk.name, "香港");
    EXPECT_EQ(hk.flag, "🇭🇰");
}

// Which of two adjacent flags wins is left open; the test only demands that the answer is one of
// the two and not a third country or OTHER.
TEST(MatchCountry, TwoFlagsGiveOneOfTheirCountries) {
    const std::string code = match_country("🇩🇪🇫🇷 relay").code;
    EXPECT_TRUE(code == "DE" || code == "FR") << code;
}

TEST(GroupNodes, FixtureSubscription) {
    const std::string text = read_file(fs::path(CORVESSA_TEST_DATA) / "subscriptions" / "grouping.yaml");
    auto grouped = group_nodes(text);
    ASSERT_TRUE(grouped.ok()) << grouped.error().text();
    // ordered_json keeps keys in insertion order, so the checks below cover the order of the
    // fields as well as their values.
    const auto j = nlohmann::ordered_json(*grouped);

    // The nine nodes are 4 under OTHER, 3 under HK and one each under US and JP. The protocol
    // counts 3, 2, 2, 1 and 1 add up to the same nine.
    EXPECT_EQ(j["totalCount"], 9);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"countries", "nodesByCountry", "totalCount", "protocolStats"}));

    EXPECT_EQ(j["countries"].dump(),
              R"([{"code":"OTHER","name":"其他","flag":"🌐"},{"code":"HK","name":"香港","flag":"🇭🇰"},)"
              R"({"code":"US","name":"美国","flag":"🇺🇸"},{"code":"JP","name":"日本","flag":"🇯🇵"}])");
    EXPECT_EQ(
        j["nodesByCountry"]["HK"].dump(),
        R"([{"name":"🇭🇰 HK-01","protocol":"vmess","server":"hk1.example.net","port":443,"countryCode":"HK"},)"
        R"({"name":"hk|IPLC|02","protocol":"VMess","server":"hk2.example.net","port":1,"countryCode":"HK"},)"
        R"({"name":"Hong Kong","protocol":"vmess","server":"hk3.example.net","port":0,"countryCode":"HK"}])");
    EXPECT_EQ(j["nodesByCountry"]["US"][0]["port"], 0);  // a quoted port is not a number
    // Nodes that lack usable fields are not dropped. They get the placeholders "Unknown",
    // "unknown", an empty server and port 0, and they count in the totals.
    const auto& other = j["nodesByCountry"]["OTHER"];
    ASSERT_EQ(other.size(), 4u);
    EXPECT_EQ(other[0]["name"], "剩余流量：100GB");
    // Starts at 1 because entry 0 is the traffic notice, which has a name of its own.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(other[i]["name"], "Unknown") << i;
    EXPECT_EQ(other[2].dump(),
              R"({"name":"Unknown","protocol":"unknown","server":"","port":0,"countryCode":"OTHER"})");

    // By count; equal counts keep first-seen order. Letter case makes protocols distinct.
    EXPECT_EQ(
        j["protocolStats"].dump(),
        R"([{"protocol":"vmess","count":3},{"protocol":"ss","count":2},{"protocol":"unknown","count":2},)"
        R"({"protocol":"VMess","count":1},{"protocol":"trojan","count":1}])");
}

// Broken YAML gives the parser's message behind a fixed prefix. YAML that reads well but has no
// list under "proxies", whether the key is missing, null or a map, gives the message that there
// are no nodes.
TEST(GroupNodes, RefusedDocuments) {
    struct Case {
        const char* text;
        const char* message;  // prefix of the error text
    };
    const Case cases[] = {
        {"proxies: [\n", "解析订阅失败: "},
        {"", "订阅中没有节点"},
        {"- a\n", "订阅中没有节点"},
        {"proxy-groups: []\n", "订阅中没有节点"},
        {"proxies: {a: 1}\n", "订阅中没有节点"},
        {"proxies:\n", "订阅中没有节点"},
    };
    for (const auto& c : cases) {
        auto r = group_nodes(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().code(), 3003);
        // rfind with start position 0 can only match at the very beginning, so this is a test for
        // the prefix.
        EXPECT_EQ(r.error().text().rfind(c.message, 0), 0u) << c.text << " -> " << r.error().text();
    }
    // An empty list is not the same as a missing one: it succeeds with no countries and a total of
    // 0.
    auto empty = group_nodes("proxies: !!seq []\n");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(nlohmann::ordered_json(*empty).dump(),
              R"({"countries":[],"nodesByCountry":{},"totalCount":0,"protocolStats":[]})");
}

// Takes the temporary home from TempAppTest, so sub.yaml is looked up there and not in the user's
// own data directory.
class StoredSubscription : public TempAppTest {};

TEST_F(StoredSubscription, ReadFromTheDataDirectory) {
    auto missing = get_nodes_grouped_by_country();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "订阅文件不存在");

    write_file(data_dir() / "sub.yaml", "proxies:\n  - {name: SG 1, type: ss, server: s, port: 1}\n");
    auto one = get_nodes_grouped_by_country();
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one->countries.at(0).code, "SG");

    // The byte 0xFF cannot occur in UTF-8. The file is refused with an error instead of being read
    // with a replacement character.
    write_file(data_dir() / "sub.yaml", "proxies:\n  - name: \xff\n");
    auto not_utf8 = get_nodes_grouped_by_country();
    ASSERT_FALSE(not_utf8.ok());
    EXPECT_EQ(not_utf8.error().code(), 3003);
}

}  // namespace
}  // namespace corvessa::commands::config::country
