/*
 * Turns one configuration rule line into a RuleDef, or into an error message, and tests finished
 * rules against a destination. parse_rule looks the keyword up in a fixed table, cuts the rest
 * into payload and target, then normalises or checks the payload by kind. rule_matches depends on
 * that work: it compares with already lower-cased domain payloads and reads CIDR text without
 * checking it again, so it should be given rules that came out of parse_rule. The code keeps no
 * state between calls.
 */
#include "rules.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "geodata.h"

namespace corvessa::testbed::core {

namespace {

struct Keyword {
    std::string_view keyword;
    std::string_view type;
};

// The list of accepted keywords; a keyword absent from it makes parse_rule fail. IP-CIDR and
// IP-CIDR6 share one reported type, so the type alone does not tell which was written. Being
// listed does not mean rule_matches can match the kind.
constexpr std::array kKeywords = {
    Keyword{"DOMAIN", "Domain"},
    Keyword{"DOMAIN-SUFFIX", "DomainSuffix"},
    Keyword{"DOMAIN-KEYWORD", "DomainKeyword"},
    Keyword{"DOMAIN-REGEX", "DomainRegex"},
    Keyword{"GEOSITE", "GeoSite"},
    Keyword{"GEOIP", "GeoIP"},
    Keyword{"SRC-GEOIP", "SrcGeoIP"},
    Keyword{"IP-CIDR", "IPCIDR"},
    Keyword{"IP-CIDR6", "IPCIDR"},
    Keyword{"SRC-IP-CIDR", "SrcIPCIDR"},
    Keyword{"IP-ASN", "IPASN"},
    Keyword{"IP-SUFFIX", "IPSuffix"},
    Keyword{"DST-PORT", "DstPort"},
    Keyword{"SRC-PORT", "SrcPort"},
    Keyword{"IN-PORT", "InPort"},
    Keyword{"PROCESS-NAME", "ProcessName"},
    Keyword{"NETWORK", "Network"},
    Keyword{"RULE-SET", "RuleSet"},
    Keyword{"SUB-RULE", "SubRules"},
    Keyword{"AND", "AND"},
    Keyword{"OR", "OR"},
    Keyword{"NOT", "NOT"},
    Keyword{"MATCH", "Match"},
};

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// Changes only the bytes A to Z, so the bytes of a UTF-8 name pass through untouched and the
// result does not depend on the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Keeps empty pieces: "a,,b" gives three parts and an empty input gives one empty part. Each part
// is trimmed.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece, which no separator follows, is pushed
    // too.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            out.push_back(trim(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    return out;
}

// The core keeps host names in their ASCII form: a name with letters beyond ASCII is converted
// to punycode; one that cannot be converted is kept as written.
std::string punycode(std::string host) {
    bool ascii = true;
    for (unsigned char c : host) ascii = ascii && c < 0x80;
    if (ascii) return host;
    char* out = nullptr;
    if (idn2_to_ascii_8z(host.c_str(), &out, IDN2_NONTRANSITIONAL) != IDN2_OK || out == nullptr) return host;
    // The library allocated the buffer, so it is copied before being freed.
    std::string converted(out);
    std::free(out);
    return converted;
}

bool valid_cidr(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return false;
    const std::string addr = text.substr(0, slash);
    const std::string bits = text.substr(slash + 1);
    // At most three digits, checked to be digits below, means stoi can neither throw nor overflow.
    if (bits.empty() || bits.size() > 3) return false;
    for (char c : bits)
        if (c < '0' || c > '9') return false;
    const int n = std::stoi(bits);
    unsigned char buf[16];
    if (inet_pton(AF_INET, addr.c_str(), buf) == 1) return n <= 32;
    if (inet_pton(AF_INET6, addr.c_str(), buf) == 1) return n <= 128;
    return false;
}

// Needs a cidr that valid_cidr accepted, since the slash and the number are used unchecked.
// Addresses of different families never match.
bool cidr_contains(const std::string& cidr, const std::string& ip) {
    const auto slash = cidr.find('/');
    const int bits = std::stoi(cidr.substr(slash + 1));
    unsigned char net[16]{}, addr[16]{};
    int len = 0;
    if (inet_pton(AF_INET, cidr.substr(0, slash).c_str(), net) == 1) {
        if (inet_pton(AF_INET, ip.c_str(), addr) != 1) return false;
        len = 4;
    } else if (inet_pton(AF_INET6, cidr.substr(0, slash).c_str(), net) == 1) {
        if (inet_pton(AF_INET6, ip.c_str(), addr) != 1) return false;
        len = 16;
    } else {
        return false;
    }
    for (int i = 0; i < len; ++i) {
        const int left = bits - i * 8;
        if (left <= 0) break;
        // Whole bytes are compared until fewer than 8 prefix bits are left, then only the top
        // bits. For /12 the masks are 0xFF and 0xF0, and the third byte ends the loop because left
        // is -4.
        const unsigned mask = left >= 8 ? 0xFFu : (0xFFu << (8 - left)) & 0xFFu;
        if ((net[i] & mask) != (addr[i] & mask)) return false;
    }
    return true;
}

// "80", "80-90", "80/443", "80,443" (the core accepts these port-range forms).
bool port_in(const std::string& ports, std::uint16_t port) {
    for (const std::string& part : split(ports, '/')) {
        for (const std::string& item : split(part, ',')) {
            const auto dash = item.find('-');
            // stoi throws on an empty or non-numeric item; such an item is skipped and the
            // remaining ones still get their turn.
            try {
                if (dash == std::string::npos) {
                    if (std::stoi(item) == port) return true;
                } else if (std::stoi(item.substr(0, dash)) <= port &&
                           port <= std::stoi(item.substr(dash + 1))) {
                    return true;
                }
            } catch (...) {
            }
        }
    }
    return false;
}

}  // namespace

std::variant<RuleDef, std::string> parse_rule(std::string_view line, std::size_t index,
                                              const std::function<bool(const std::string&)>& is_target,
                                              const std::filesystem::path& home) {
    // Builds the common message prefix with the rule's index and its full original line.
    auto fail = [&](std::string_view what) {
        return fmt::format("rules[{}] [{}] error: {}", index, line, what);
    };
    const auto first_comma = line.find(',');
    if (first_comma == std::string_view::npos) return fail("format invalid");
    RuleDef rule;
    // Upper-casing makes keywords case-insensitive: "domain-suffix" finds DOMAIN-SUFFIX.
    rule.keyword = upper(trim(line.substr(0, first_comma)));
    const std::string_view rest = line.substr(first_comma + 1);
    const Keyword* kw = nullptr;
    for (const Keyword& k : kKeywords)
        if (k.keyword == rule.keyword) kw = &k;
    if (kw == nullptr) return fail(fmt::format("unsupported rule type: {}", rule.keyword));
    rule.type = std::string(kw->type);

    bool check_target = true;
    if (rule.keyword == "MATCH") {
        rule.target = trim(rest);
    } else if (rule.keyword == "AND" || rule.keyword == "OR" || rule.keyword == "NOT" ||
               rule.keyword == "SUB-RULE") {
        // The payload holds commas of its own; the target is what follows the last one.
        const auto last = rest.rfind(',');
        // For "AND,((DOMAIN,a.com),(NETWORK,tcp)),PROXY" the cut falls before PROXY, leaving the
        // bracketed list whole as the payload. The conditions inside are not parsed.
        if (last == std::string_view::npos) return fail("format invalid");
        rule.payload = trim(rest.substr(0, last));
        rule.target = trim(rest.substr(last + 1));
        check_target = rule.keyword != "SUB-RULE";  // names a sub-rule set, not a proxy
    } else {
        const std::vector<std::string> parts = split(rest, ',');
        if (parts.size() < 2) return fail("format invalid");
        rule.payload = parts[0];
        rule.target = parts[1];
        // The extra parameters are checked but not stored, so they have no effect on the resulting
        // RuleDef.
        for (std::size_t i = 2; i < parts.size(); ++i) {
            if (parts[i] != "no-resolve" && parts[i] != "src")
                return fail(fmt::format("unknown rule parameter: {}", parts[i]));
        }
    }
    if (rule.target.empty()) return fail("format invalid");

    const std::string& k = rule.keyword;
    if (k == "DOMAIN" || k == "DOMAIN-SUFFIX") {
        // Lower-casing comes first, because punycode returns a plain ASCII name exactly as it got
        // it.
        rule.payload = punycode(lower(rule.payload));
    } else if (k == "DOMAIN-KEYWORD") {
        rule.payload = lower(rule.payload);
    } else if (k == "GEOIP" || k == "SRC-GEOIP") {
        rule.payload = lower(rule.payload);
        rule.size = 0;  // MMDB mode reports no record count
        // "lan" needs no database, so such a rule loads even when the file is unusable. The
        // payload is already lower case here, so "LAN" counts too.
        if (rule.payload != "lan") {
            if (auto problem = geoip_database_problem(home)) return fail("can't initial GeoIP: " + *problem);
        }
    } else if (k == "GEOSITE") {
        rule.size = 0;
        if (auto problem = geosite_file_problem(home)) return fail("can't initial GeoSite: " + *problem);
    } else if (k == "IP-CIDR" || k == "IP-CIDR6" || k == "SRC-IP-CIDR") {
        if (!valid_cidr(rule.payload)) return fail(fmt::format("invalid IP-CIDR: {}", rule.payload));
    }
    // Comes last, so a bad payload is reported ahead of an unknown target.
    if (check_target && !is_target(rule.target))
        return fmt::format("rules[{}] [{}] error: proxy [{}] not found", index, line, rule.target);
    return rule;
}

bool rule_matches(const RuleDef& rule, const Destination& dst) {
    const std::string& k = rule.keyword;
    // Domain payloads were lower-cased in parsing, so the host must be as well for the comparisons
    // to ignore case.
    const std::string host = lower(dst.host);
    if (k == "MATCH") return true;
    if (k == "DOMAIN") return !host.empty() && host == rule.payload;
    if (k == "DOMAIN-SUFFIX") {
        if (host.empty()) return false;
        if (host == rule.payload) return true;
        return host.size() > rule.payload.size() &&
               host.compare(host.size() - rule.payload.size(), rule.payload.size(), rule.payload) == 0 &&
               host[host.size() - rule.payload.size() - 1] == '.';
    }
    if (k == "DOMAIN-KEYWORD") return !host.empty() && host.find(rule.payload) != std::string::npos;
    if (k == "IP-CIDR" || k == "IP-CIDR6") return !dst.ip.empty() && cidr_contains(rule.payload, dst.ip);
    if (k == "DST-PORT") return port_in(rule.payload, dst.port);
    if (k == "IN-PORT") return port_in(rule.payload, dst.inbound_port);
    // Destination carries no protocol, so every destination counts as TCP and a "udp" payload
    // never matches.
    if (k == "NETWORK") return lower(rule.payload) == "tcp";
    return false;
}

}  // namespace corvessa::testbed::core
