/*
 * Turns a YAML subscription into node lists grouped by country, adds counts per protocol and
 * renders the result as JSON. group_nodes parses the text and passes each proxy's name to
 * match_country, which tries code tokens, then flags, then keywords against one lookup built from
 * the country table on first use. That lookup is not changed after building; its own indexes and
 * the grouping code refer to its entries by address. Keyword positions in the automaton double as
 * priorities, so the sort made while building decides which country wins when a name contains
 * several keywords.
 */
#include "commands/config/country.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "auth/encrypted_storage.h"
#include "commands/config/country_table.h"
#include "commands/config/rows.h"
#include "utils/logger.h"
#include "utils/utf8.h"
#include "utils/yaml.h"

namespace corvessa::commands::config::country {

namespace {

// Being the largest value, it loses std::min against a real index, so "no keyword" needs no
// separate test while minima are taken.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// --- UTF-8 and Unicode helpers ---

// Decodes the character at `i`; ill-formed bytes come back one at a time as U+FFFD.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    len = 1;
    if (c < 0x80) return c;
    // The lead byte gives the length. For E9 A6 99, n is 3, the mask 0xFF >> 4 leaves 9, and two
    // rounds of six bits build U+9999.
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return U'\uFFFD';
    char32_t cp = c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
        // len is still 1 here, so a broken sequence costs one byte and the caller resumes at the
        // very next one.
        if ((b(i + k) & 0xC0) != 0x80) return U'\uFFFD';
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    len = n;
    return cp;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Counts what decode yields, so an ill-formed byte counts as one character. The loop ends because
// decode never reports a length of 0.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
        decode(s, i, len);
        ++n;
    }
    return n;
}

// Needs capitals A..Z, since the offset from 'A' picks the regional indicator. 'U' is offset 20,
// giving U+1F1FA, written as the four bytes F0 9F 87 BA.
std::string flag_of(std::string_view code) {
    std::string flag;
    for (char letter : code) {
        const char32_t cp = 0x1F1E6 + static_cast<char32_t>(letter - 'A');
        flag.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        flag.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        flag.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        flag.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return flag;
}

// --- keyword automaton ---

// Aho-Corasick over the upper-cased keywords: one pass over a name finds the keyword that
// comes first in priority order among all keywords it contains.
class KeywordAutomaton {
public:
    // Builds the trie in maps first, then links the states and flattens the edges. The index of a
    // pattern is its priority, lowest first. Edges are appended to edges_, so this is meant to run
    // once per object.
    void build(const std::vector<std::string>& patterns) {
        std::vector<std::map<unsigned char, std::uint32_t>> children(1);
        std::vector<std::size_t> own(1, kNone);
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            std::uint32_t s = 0;
            for (char ch : patterns[p]) {
                const auto b = static_cast<unsigned char>(ch);
                auto it = children[s].find(b);
                if (it == children[s].end()) {
                    const auto next = static_cast<std::uint32_t>(children.size());
                    children[s][b] = next;
                    children.emplace_back();
                    own.push_back(kNone);
                    s = next;
                } else {
                    s = it->second;
                }
            }
            // When the same keyword appears twice, the lower index keeps the state, so the earlier
            // entry wins.
            own[s] = std::min(own[s], p);
        }
        states_.assign(children.size(), State{});
        const auto child = [&](std::uint32_t s, unsigned char b) -> std::uint32_t {
            auto it = children[s].find(b);
            return it == children[s].end() ? 0 : it->second;
        };
        // Breadth-first: a state's fail link is settled before its children need it.
        std::deque<std::uint32_t> queue;
        // An empty pattern would end at the root; its index would then reach the other states
        // through their fail chains.
        states_[0].best = own[0];
        for (const auto& [b, v] : children[0]) {
            states_[v].fail = 0;
            queue.push_back(v);
        }
        while (!queue.empty()) {
            const std::uint32_t u = queue.front();
            queue.pop_front();
            // The fail state is shallower than u and so already final. Taking its minimum here
            // folds in the keywords that end as a suffix of u, and the search need not walk the
            // chain for them.
            states_[u].best = std::min(own[u], states_[states_[u].fail].best);
            for (const auto& [b, v] : children[u]) {
                // Looks for the longest proper suffix of v's path that is also a path from the
                // root. With "RUSSIA" and "US", the state for "RUS" links to the one for "US". A
                // result of 0 can mean "no edge" because no edge leads back to the root.
                std::uint32_t f = states_[u].fail;
                while (f != 0 && child(f, b) == 0) f = states_[f].fail;
                const std::uint32_t target = child(f, b);
                states_[v].fail = target != v ? target : 0;
                queue.push_back(v);
            }
        }
        root_.fill(0);
        for (const auto& [b, v] : children[0]) root_[b] = v;
        for (std::uint32_t s = 0; s < children.size(); ++s) {
            // Each state's edges become one contiguous run in edges_, described by its start and
            // length, so the maps can be dropped after building.
            states_[s].first_edge = static_cast<std::uint32_t>(edges_.size());
            for (const auto& [b, v] : children[s]) edges_.emplace_back(b, v);
            states_[s].edge_count = static_cast<std::uint32_t>(children[s].size());
        }
    }

    // Returns the lowest pattern index found anywhere in the text, or kNone. With patterns
    // "RUSSIA" (0) and "US" (1), scanning "RUSSIA" sees 1 after "RUS" and 0 at the end, so 0 wins.
    // Matching is by byte, and the text must be upper-cased the same way as the patterns.
    std::size_t first_match(std::string_view text) const {
        std::size_t best = kNone;
        std::uint32_t s = 0;
        for (char ch : text) {
            const auto b = static_cast<unsigned char>(ch);
            for (;;) {
                if (s == 0) {
                    // At the root the byte is consumed even without an edge, because root_ then
                    // holds 0; this is what ends the inner loop.
                    s = root_[b];
                    break;
                }
                if (const std::uint32_t n = next(s, b); n != 0) {
                    s = n;
                    break;
                }
                // Retries the same byte from a shorter suffix; each fail link leads to a shallower
                // state, so the root is reached at the latest.
                s = states_[s].fail;
            }
            best = std::min(best, states_[s].best);
        }
        return best;
    }

private:
    struct State {
        std::uint32_t first_edge = 0;
        std::uint32_t edge_count = 0;
        std::uint32_t fail = 0;
        std::size_t best = kNone;  // lowest keyword index ending here or at a fail-linked state
    };

    std::uint32_t next(std::uint32_t s, unsigned char b) const {
        const State& st = states_[s];
        for (std::uint32_t e = st.first_edge; e < st.first_edge + st.edge_count; ++e)
            if (edges_[e].first == b) return edges_[e].second;
        return 0;
    }

    std::vector<State> states_;
    std::vector<std::pair<unsigned char, std::uint32_t>> edges_;
    // Direct table for the root, indexed by byte value, so steps from the root need no edge scan.
    std::array<std::uint32_t, 256> root_{};
};

// --- the process-wide lookup ---

struct StringHash {
    using is_transparent = void;
    // With is_transparent, a string_view token can be looked up without first building a
    // std::string.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Holds pointers into its own rows. Moving it keeps them valid because the vector's buffer moves
// along, but a copy would still point into the source.
struct CountryLookup {
    std::vector<CountryInfo> rows;  // table order; addresses stay fixed after building
    CountryInfo other{"OTHER", "其他", "\xF0\x9F\x8C\x90"};  // U+1F310
    // Two keys per row: the code in upper and in lower case.
    std::unordered_map<std::string, const CountryInfo*, StringHash, std::equal_to<>> codes;
    // Flags by their two letters (regional indicators A..Z).
    std::array<const CountryInfo*, 26 * 26> flags{};
    // Keywords by length in characters, longest first; ties keep table order.
    std::vector<const CountryInfo*> keyword_country;
    // Pattern k here belongs to keyword_country[k]; both must be filled in the same order.
    KeywordAutomaton keywords;

    const CountryInfo* code(std::string_view token) const {
        const auto it = codes.find(token);
        return it == codes.end() ? nullptr : it->second;
    }
};

// Fills the rows and their indexes in one pass over the table, then orders the keywords and builds
// the automaton. Codes must be two capitals A..Z, because the flag letters, the lower-case form
// and the flag slot are computed from them by plain arithmetic.
CountryLookup build_lookup() {
    CountryLookup l;
    const auto& table = country_table();
    // Reserving the full size prevents reallocation, which would leave the pointers stored below
    // dangling.
    l.rows.reserve(table.size());
    struct Entry {
        std::string_view keyword;
        std::size_t chars;
        const CountryInfo* country;
    };
    std::vector<Entry> entries;
    for (const CountryRow& row : table) {
        const CountryInfo& info =
            l.rows.emplace_back(CountryInfo{std::string(row.code), std::string(row.name), flag_of(row.code)});
        std::string lower(row.code);
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        l.codes.emplace(std::string(row.code), &info);
        l.codes.emplace(lower, &info);
        // Two letters map to one slot: "JP" is 9 * 26 + 15 = 249.
        l.flags[static_cast<std::size_t>(row.code[0] - 'A') * 26 +
                static_cast<std::size_t>(row.code[1] - 'A')] = &info;
        for (std::string_view kw : row.keywords) entries.push_back({kw, char_count(kw), &info});
    }
    // Longest first lets the more specific keyword win when one contains another. The sort must be
    // stable, or keywords of equal length would lose their table order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.chars > b.chars; });
    std::vector<std::string> upper;
    upper.reserve(entries.size());
    for (const Entry& e : entries) {
        upper.push_back(utils::utf8::to_upper(e.keyword));
        l.keyword_country.push_back(e.country);
    }
    l.keywords.build(upper);
    return l;
}

// References handed out from here stay valid until the process shuts down, which lets callers keep
// addresses of its entries.
const CountryLookup& country_lookup() {
    static const CountryLookup COUNTRY_LOOKUP = build_lookup();  // thread-safe one-time init
    return COUNTRY_LOOKUP;
}

std::string parse_message(const AppError& e) {
    if (e.number()) return fmt::format("{} at line {}", e.text(), *e.number());
    return e.text();
}

}  // namespace

// Returns a reference into the shared lookup, the same object each time for a given row, which
// group_nodes relies on. A code token returns at once, while a flag is only remembered, so a code
// later in the name beats an earlier flag. An empty name passes through all steps and ends at the
// fallback.
const CountryInfo& match_country(std::string_view name) {
    const CountryLookup& lookup = country_lookup();

    // 1-2. Tokens split at every character that is not a letter or number; each token, then its
    // upper-case form, is looked up as a code. Only tokens of at most two characters can be or
    // become a two-letter code, so longer ones skip the upper-casing.
    int regional_prev = -1;  // letter index of the previous character when it was a flag half
    const CountryInfo* flag_hit = nullptr;
    for (std::size_t i = 0, len = 0; i < name.size();) {
        const char32_t cp = decode(name, i, len);
        if (cp >= 0x1F1E6 && cp <= 0x1F1FF) {
            const int letter = static_cast<int>(cp - 0x1F1E6);
            // Only the first pair that has a row is kept; a pair without one leaves flag_hit null,
            // so a later pair can still fill it.
            if (regional_prev >= 0 && flag_hit == nullptr)
                flag_hit = lookup.flags[static_cast<std::size_t>(regional_prev) * 26 +
                                        static_cast<std::size_t>(letter)];
            regional_prev = letter;
        } else {
            regional_prev = -1;
        }
        if (!utils::utf8::is_alnum(cp)) {
            i += len;
            continue;
        }
        // Extends the token to the next separator. Digits belong to it, so "HK-01" yields the
        // token "HK", whereas "HK01" is a single token that is no two-letter code and is left to
        // the keywords.
        std::size_t end = i + len;
        std::size_t chars = 1;
        for (std::size_t l2 = 0; end < name.size(); ++chars) {
            const char32_t c2 = decode(name, end, l2);
            if (!utils::utf8::is_alnum(c2)) break;
            end += l2;
        }
        const std::string_view token = name.substr(i, end - i);
        if (const CountryInfo* c = lookup.code(token)) return *c;
        // A single ASCII letter stays one letter when upper-cased, so it is left out. A mixed-case
        // "Us" misses both stored keys and is found here as "US".
        if (chars <= 2 && !(is_ascii(token) && token.size() != 2)) {
            if (const CountryInfo* c = lookup.code(utils::utf8::to_upper(token))) return *c;
        }
        i = end;
    }

    // 3. A flag anywhere in the name.
    if (flag_hit != nullptr) return *flag_hit;

    // 4. Keywords in priority order. A keyword matches when a token equals it ignoring ASCII
    // case, when the name contains it, or when the upper-cased name contains the upper-cased
    // keyword; the first two imply the third, so the third decides alone.
    const std::size_t k = lookup.keywords.first_match(utils::utf8::to_upper(name));
    // The index found is the position in the sorted keyword list, so it leads straight to the
    // country.
    if (k != kNone) return *lookup.keyword_country[k];
    return lookup.other;
}

// Fails when the text does not parse or has no "proxies" sequence. An empty sequence succeeds with
// empty groups. An odd entry is not dropped: it gets default fields and is still counted, so
// total_count equals the sum of the group sizes.
Result<GroupedNodes> group_nodes(std::string_view subscription_text) {
    namespace yaml = utils::yaml;
    auto doc = yaml::parse(subscription_text);
    if (!doc) return AppError::internal(fmt::format("解析订阅失败: {}", parse_message(doc.error())));
    const yaml::Node* proxies = doc->is_mapping() ? doc->find("proxies") : nullptr;
    if (proxies == nullptr || !proxies->is_sequence()) return AppError::internal("订阅中没有节点");
    const auto& items = proxies->items();
    CLOG_INFO("Found {} proxies in subscription", items.size());

    GroupedNodes out;
    // Maps a country to its position in both out.countries and out.nodes_by_country, which grow
    // together in the loop. Keying by address works because match_country returns the lookup's own
    // objects.
    std::unordered_map<const CountryInfo*, std::size_t> country_slot;
    std::unordered_map<std::string, std::size_t> protocol_slot;
    for (const yaml::Node& item : items) {
        const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
            const yaml::Node* v = item.is_mapping() ? item.find(key) : nullptr;
            return v != nullptr ? v->as_string() : std::nullopt;
        };
        CountryNode node;
        node.name = text_of("name").value_or("Unknown");
        node.protocol = text_of("type").value_or("unknown");
        node.server = text_of("server").value_or("");
        // The port stays 0 when it is absent, not readable as an integer or negative.
        if (const yaml::Node* port = item.is_mapping() ? item.find("port") : nullptr) {
            if (auto v = port->as_int(); v && *v >= 0) node.port = static_cast<std::uint16_t>(*v & 0xFFFF);
        }
        const CountryInfo& country = match_country(node.name);
        node.country_code = country.code;

        // The current size is the index the new entry will get, so try_emplace and the push_back
        // after it must stay together.
        auto [pit, new_protocol] = protocol_slot.try_emplace(node.protocol, out.protocol_stats.size());
        if (new_protocol) out.protocol_stats.push_back({node.protocol, 0});
        ++out.protocol_stats[pit->second].count;

        auto [cit, new_country] = country_slot.try_emplace(&country, out.countries.size());
        if (new_country) {
            out.countries.push_back(country);
            out.nodes_by_country.emplace_back(country.code, std::vector<CountryNode>{});
        }
        // Moving the node comes last, since its name and protocol are read above.
        out.nodes_by_country[cit->second].second.push_back(std::move(node));
    }
    out.total_count = items.size();

    // Countries by node count, most first (ties in first-seen order).
    std::vector<std::size_t> order(out.countries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indexes rather than the countries, because the counts live in nodes_by_country, which
    // keeps its first-seen order. With group sizes 2, 5, 2 the order becomes 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return out.nodes_by_country[a].second.size() > out.nodes_by_country[b].second.size();
    });
    std::vector<CountryInfo> countries;
    countries.reserve(order.size());
    // Each index occurs once in order, so no country is moved from twice.
    for (std::size_t i : order) countries.push_back(std::move(out.countries[i]));
    out.countries = std::move(countries);
    std::stable_sort(out.protocol_stats.begin(), out.protocol_stats.end(),
                     [](const ProtocolStat& a, const ProtocolStat& b) { return a.count > b.count; });

    CLOG_INFO("Grouped into {} countries, total {} nodes", out.countries.size(), out.total_count);
    return out;
}

// The loaded value has two layers: an error when loading failed, and an empty optional when
// nothing is stored. They give different messages.
Result<GroupedNodes> get_nodes_grouped_by_country() {
    auto text = auth::encrypted_storage::EncryptedSubscriptionStorage::load();
    if (!text) return AppError::internal(text.error().display());
    if (!*text) return AppError::internal("订阅文件不存在");
    return group_nodes(**text);
}

void to_json(nlohmann::ordered_json& j, const CountryInfo& c) {
    j = nlohmann::ordered_json{{"code", c.code}, {"name", c.name}, {"flag", c.flag}};
}

void to_json(nlohmann::ordered_json& j, const CountryNode& n) {
    j = nlohmann::ordered_json{{"name", n.name},
                               {"protocol", n.protocol},
                               {"server", n.server},
                               {"port", n.port},
                               {"countryCode", n.country_code}};
}

void to_json(nlohmann::ordered_json& j, const ProtocolStat& s) {
    j = nlohmann::ordered_json{{"protocol", s.protocol}, {"count", s.count}};
}

void to_json(nlohmann::ordered_json& j, const GroupedNodes& g) {
    j = nlohmann::ordered_json::object();
    j["countries"] = g.countries;
    // Starting from an object makes an empty grouping come out as {} instead of null.
    nlohmann::ordered_json by_country = nlohmann::ordered_json::object();
    for (const auto& [code, nodes] : g.nodes_by_country) by_country[code] = nodes;
    j["nodesByCountry"] = std::move(by_country);
    j["totalCount"] = g.total_count;
    j["protocolStats"] = g.protocol_stats;
}

// The handler ignores its Call, so arguments sent with the command have no effect.
std::vector<CommandRow> rows() {
    return {
        {"get_nodes_grouped_by_country", Mode::Task,
         [](Call&) { return respond(get_nodes_grouped_by_country()); }},
    };
}

}  // namespace corvessa::commands::config::country
