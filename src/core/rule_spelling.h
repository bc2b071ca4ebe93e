// A routing rule is written one way in a configuration ("DOMAIN-SUFFIX,Example.com,DIRECT") and
// reported another way by the core's controller (type "DomainSuffix", payload "example.com";
// MATCH with an empty payload). These functions bring both to one spelling, so that an entry
// taken from the controller's answer finds the rule it came from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvessa::core::rule_spelling {

// The controller's type name for a rule keyword in any letter case ("ip-cidr6" -> "IPCIDR");
// nothing for a keyword the core does not know.
std::optional<std::string_view> core_type_name(std::string_view keyword);

// A payload as the controller reports it for that keyword or type: host names, domain keywords,
// GEOIP codes and address ranges in lower case, host names with letters beyond ASCII in their
// ASCII (punycode) form, "" for MATCH, surrounding blanks dropped.
std::string reported_payload(std::string_view keyword_or_type, std::string_view payload);

struct RuleText {
    std::string keyword;  // upper case
    std::string payload;  // as written, trimmed; "" for MATCH
    std::string policy;
};
// "TYPE,PAYLOAD,POLICY[,options]", "MATCH,POLICY", or a logical rule whose payload holds commas.
std::optional<RuleText> parse_rule_text(std::string_view text);

// Whether a delete entry suppresses a subscription rule: the entry occurs in the rule's text as
// written, or equals the rule's payload as the controller reports it (the form the rules screen
// stores when a user blocks a rule it lists).
bool suppresses(std::string_view entry, std::string_view rule_text);

}  // namespace corvessa::core::rule_spelling
