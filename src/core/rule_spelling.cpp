/*
 * Brings rules written in a configuration and payloads reported by the controller to one spelling
 * so that they can be compared. The comparison ends in suppresses(), which looks for the entry in
 * the rule's raw text, then splits the rule with parse_rule_text() and runs both payloads through
 * reported_payload() under the rule's own keyword. The treatment of a payload is picked by
 * type_key(), which consults the kTypes table through core_type_name(). No state is kept between
 * calls, and the case helpers change ASCII letters only.
 */
#include "core/rule_spelling.h"

#include <array>
#include <utility>

#include "utils/utf8.h"

namespace corvessa::core::rule_spelling {

namespace {

// Keys must be upper case, because lookups compare them with an upper-cased word. IP-CIDR and
// IP-CIDR6 share one type name, so a name cannot be mapped back to a single keyword.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kTypes = {{
    {"DOMAIN", "Domain"},
    {"DOMAIN-SUFFIX", "DomainSuffix"},
    {"DOMAIN-KEYWORD", "DomainKeyword"},
    {"DOMAIN-REGEX", "DomainRegex"},
    {"GEOSITE", "GeoSite"},
    {"GEOIP", "GeoIP"},
    {"SRC-GEOIP", "SrcGeoIP"},
    {"IP-CIDR", "IPCIDR"},
    {"IP-CIDR6", "IPCIDR"},
    {"SRC-IP-CIDR", "SrcIPCIDR"},
    {"IP-ASN", "IPASN"},
    {"IP-SUFFIX", "IPSuffix"},
    {"DST-PORT", "DstPort"},
    {"SRC-PORT", "SrcPort"},
    {"IN-PORT", "InPort"},
    {"PROCESS-NAME", "ProcessName"},
    {"NETWORK", "Network"},
    {"RULE-SET", "RuleSet"},
    {"SUB-RULE", "SubRules"},
    {"AND", "AND"},
    {"OR", "OR"},
    {"NOT", "NOT"},
    {"MATCH", "Match"},
}};

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The type in one spelling: the controller's name in lower case, dashes dropped.
std::string type_key(std::string_view keyword_or_type) {
    const std::string word = upper(trim(keyword_or_type));
    std::string key;
    // Both spellings meet here: "DOMAIN-SUFFIX" is found in the table and becomes "domainsuffix",
    // while "DomainSuffix" is not a keyword and reaches the same key through the fallback.
    if (auto name = core_type_name(word))
        key = lower(*name);
    else
        for (char c : word)
            if (c != '-') key.push_back(ascii_lower(c));
    return key;
}

// A host name in the ASCII form the core keeps ("bücher.de" -> "xn--bcher-kva.de"); a name that
// cannot be converted stays as it is.
std::string ascii_host(const std::string& host) {
    return utils::utf8::hostname_to_ascii(host).value_or(host);
}

}  // namespace

std::optional<std::string_view> core_type_name(std::string_view keyword) {
    const std::string word = upper(trim(keyword));
    // The returned view points into kTypes, not into the local word, so it stays valid after the
    // call.
    for (const auto& [k, type] : kTypes)
        if (k == word) return type;
    return std::nullopt;
}

std::string reported_payload(std::string_view keyword_or_type, std::string_view payload) {
    const std::string type = type_key(keyword_or_type);
    if (type == "match") return {};
    const std::string_view text = trim(payload);
    if (type == "domain" || type == "domainsuffix") return ascii_host(lower(text));
    for (std::string_view lowered :
         {"domain", "domainsuffix", "domainkeyword", "geoip", "srcgeoip", "ipcidr", "srcipcidr"})
        if (type == lowered) return lower(text);
    // Types not handled above, such as process names and rule sets, keep their letter case, so
    // they compare case-sensitively.
    return std::string(text);
}

std::optional<RuleText> parse_rule_text(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    RuleText rule;
    rule.keyword = upper(trim(text.substr(0, comma)));
    const std::string_view rest = text.substr(comma + 1);
    // MATCH has no payload field, so the text up to the next comma is already the policy.
    if (rule.keyword == "MATCH") {
        rule.policy = std::string(trim(rest.substr(0, rest.find(','))));
        return rule;
    }
    if (rule.keyword == "AND" || rule.keyword == "OR" || rule.keyword == "NOT" ||
        rule.keyword == "SUB-RULE") {
        // The payload has commas of its own, so the split is at the last one:
        // "AND,((NETWORK,UDP),(DST-PORT,443)),REJECT" gives the payload
        // "((NETWORK,UDP),(DST-PORT,443))" and the policy "REJECT".
        const auto last = rest.rfind(',');
        if (last == std::string_view::npos) return std::nullopt;
        rule.payload = std::string(trim(rest.substr(0, last)));
        rule.policy = std::string(trim(rest.substr(last + 1)));
        return rule;
    }
    const auto second = rest.find(',');
    if (second == std::string_view::npos) return std::nullopt;
    rule.payload = std::string(trim(rest.substr(0, second)));
    const std::string_view after = rest.substr(second + 1);
    rule.policy = std::string(trim(after.substr(0, after.find(','))));
    return rule;
}

bool suppresses(std::string_view entry, std::string_view rule_text) {
    if (rule_text.find(entry) != std::string_view::npos) return true;
    const auto rule = parse_rule_text(rule_text);
    if (!rule || rule->payload.empty()) return false;
    // For "DOMAIN-SUFFIX,Example.com,DIRECT" the entry "example.com" fails the case-sensitive
    // search above, but both payloads become "example.com" here and match.
    const std::string reported = reported_payload(rule->keyword, rule->payload);
    return !reported.empty() && reported == reported_payload(rule->keyword, entry);
}

}  // namespace corvessa::core::rule_spelling
