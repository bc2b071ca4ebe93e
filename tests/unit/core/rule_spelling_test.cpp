// Rule keywords and payloads in the spelling of the configuration and in the spelling of the
// core's controller, and the delete entries of the custom rules that the rules screen stores in
// the controller's spelling.
#include <gtest/gtest.h>

#include "commands/config/runtime.h"
#include "core/rule_spelling.h"
#include "utils/yaml.h"

namespace corvessa::core::rule_spelling {
namespace {

struct Spelling {
    const char* keyword;
    const char* type;
    const char* written;
    const char* reported;
};

// Every keyword the core knows, with a payload as a subscription writes it and as the
// controller lists it.
const Spelling kSpellings[] = {
    {"DOMAIN", "Domain", "WWW.Example.com", "www.example.com"},
    {"domain-suffix", "DomainSuffix", " Example.ORG ", "example.org"},
    {"DOMAIN-KEYWORD", "DomainKeyword", "GooGle", "google"},
    {"DOMAIN-REGEX", "DomainRegex", "^Ads\\.", "^Ads\\."},
    {"GEOSITE", "GeoSite", "category-ads-all", "category-ads-all"},
    {"GEOIP", "GeoIP", "CN", "cn"},
    {"SRC-GEOIP", "SrcGeoIP", "US", "us"},
    {"IP-CIDR", "IPCIDR", "10.0.0.0/8", "10.0.0.0/8"},
    {"IP-CIDR6", "IPCIDR", "2001:DB8::/32", "2001:db8::/32"},
    {"SRC-IP-CIDR", "SrcIPCIDR", "192.168.1.100/32", "192.168.1.100/32"},
    {"IP-ASN", "IPASN", "13335", "13335"},
    {"IP-SUFFIX", "IPSuffix", "8.8.8.8/24", "8.8.8.8/24"},
    {"DST-PORT", "DstPort", "443", "443"},
    {"SRC-PORT", "SrcPort", "8080", "8080"},
    {"IN-PORT", "InPort", "7890", "7890"},
    {"PROCESS-NAME", "ProcessName", "Chrome", "Chrome"},
    {"NETWORK", "Network", "udp", "udp"},
    {"RULE-SET", "RuleSet", "Streaming", "Streaming"},
    {"SUB-RULE", "SubRules", "(NETWORK,tcp)", "(NETWORK,tcp)"},
    {"AND", "AND", "((DOMAIN,a.com),(NETWORK,udp))", "((DOMAIN,a.com),(NETWORK,udp))"},
    {"OR", "OR", "((DST-PORT,53))", "((DST-PORT,53))"},
    {"NOT", "NOT", "((DOMAIN,a.com))", "((DOMAIN,a.com))"},
    {"MATCH", "Match", "", ""},
};

TEST(RuleSpelling, EveryKeywordHasTheControllersTypeAndPayload) {
    for (const auto& s : kSpellings) {
        SCOPED_TRACE(s.keyword);
        EXPECT_EQ(core_type_name(s.keyword), std::optional<std::string_view>(s.type));
        EXPECT_EQ(reported_payload(s.keyword, s.written), s.reported);
        // The controller's own spelling is a fixed point, reached from its type name too.
        EXPECT_EQ(reported_payload(s.type, s.reported), s.reported);
    }
    EXPECT_EQ(core_type_name("PROCESS-PATH"), std::nullopt);
    EXPECT_EQ(reported_payload("MATCH", "anything"), "");
}

// Host names as the core keeps them: lower case, letters beyond ASCII in punycode; a name that
// cannot be converted stays as written (lower-cased); keywords and other types are never converted.
TEST(RuleSpelling, HostNamesInTheirAsciiForm) {
    struct Case {
        const char* keyword;
        const char* written;
        const char* reported;
    };
    const Case cases[] = {
        {"DOMAIN-SUFFIX", "Bücher.Example", "xn--bcher-kva.example"},
        {"DOMAIN", "BÜCHER.example", "xn--bcher-kva.example"},
        {"DomainSuffix", "xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"DOMAIN", "straße.de", "xn--strae-oqa.de"},
        {"DOMAIN-SUFFIX", "Mixed.Example.COM", "mixed.example.com"},
        {"DOMAIN-SUFFIX", "\u0301bücher.test", "\u0301bücher.test"},  // a leading combining mark
        {"DOMAIN", "Bü cher.test", "bü cher.test"},
        {"DOMAIN", "ü.XN--zz", "ü.xn--zz"},
        {"DOMAIN-KEYWORD", "Bücher", "bücher"},
        {"PROCESS-NAME", "Bücher", "Bücher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(reported_payload(c.keyword, c.written), c.reported);
        EXPECT_EQ(reported_payload(c.keyword, c.reported), c.reported);
    }
    // A name blocked from the controller's list removes the subscription rule that wrote it in
    // its own letters.
    EXPECT_TRUE(suppresses("xn--bcher-kva.example", "DOMAIN-SUFFIX,Bücher.Example,Proxy"));
    EXPECT_FALSE(suppresses("xn--bcher-kva.example", "DOMAIN-KEYWORD,Bücher,Proxy"));
}

TEST(RuleSpelling, ReadsRuleTexts) {
    struct Case {
        const char* text;
        std::optional<RuleText> parsed;
    };
    const Case cases[] = {
        {"DOMAIN-SUFFIX,Example.org,DIRECT", RuleText{"DOMAIN-SUFFIX", "Example.org", "DIRECT"}},
        {"geoip, CN ,Proxy,no-resolve", RuleText{"GEOIP", "CN", "Proxy"}},
        {"MATCH,Proxy", RuleText{"MATCH", "", "Proxy"}},
        {"AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT",
         RuleText{"AND", "((DOMAIN,a.com),(NETWORK,udp))", "REJECT"}},
        {"DOMAIN,a.com", std::nullopt},
        {"nonsense", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_rule_text(c.text);
        ASSERT_EQ(got.has_value(), c.parsed.has_value());
        if (!got) continue;
        EXPECT_EQ(got->keyword, c.parsed->keyword);
        EXPECT_EQ(got->payload, c.parsed->payload);
        EXPECT_EQ(got->policy, c.parsed->policy);
    }
}

// A payload blocked from the controller's list removes the subscription rule it came from,
// however the subscription spells it; a plain part of a rule's text still removes it, as before.
TEST(RuleSpelling, DeleteEntriesInTheControllersSpellingRemoveTheirRules) {
    auto doc = utils::yaml::parse(
        "rules:\n"
        "  - DOMAIN-SUFFIX,Ads.Example.COM,REJECT\n"
        "  - DOMAIN,ADS.example.com,REJECT\n"
        "  - GEOIP,CN,DIRECT\n"
        "  - IP-CIDR6,2001:DB8::/32,DIRECT\n"
        "  - DOMAIN-KEYWORD,tracker,REJECT\n"
        "  - PROCESS-NAME,Chrome,Proxy\n"
        "  - DOMAIN,keep.example.com,DIRECT\n"
        "  - MATCH,Proxy\n");
    ASSERT_TRUE(doc.ok());
    commands::config::runtime::apply_rule_edits(
        *doc, {"DOMAIN-SUFFIX,example.org,DIRECT"}, {},
        {"ads.example.com", "cn", "2001:db8::/32", "track", "chrome"});
    std::vector<std::string> rules;
    for (const auto& r : doc->find("rules")->items()) rules.push_back(r.text());
    EXPECT_EQ(rules,
              (std::vector<std::string>{"DOMAIN-SUFFIX,example.org,DIRECT", "PROCESS-NAME,Chrome,Proxy",
                                        "DOMAIN,keep.example.com,DIRECT", "MATCH,Proxy"}));
}

}  // namespace
}  // namespace corvessa::core::rule_spelling
