/*
 * Reads YAML text into a tree of Nodes and writes such a tree back as text, with libyaml doing the
 * tokenising and the low-level output. For reading, a Builder pulls parser events in a loop and
 * assembles collections on shared scratch stacks; for writing, the tree is scanned once and then
 * walked recursively into an Emitter. Both directions depend on resolve_plain(): the reader types
 * unquoted text with it and the writer uses it to decide which strings need quotes, so a change
 * there affects both. A scalar keeps its source text and type, and is converted to a number only
 * when an accessor asks.
 */
#include "utils/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace corvessa::utils::yaml {

namespace {

// Deeper documents are refused: the tree is freed and written recursively.
constexpr std::size_t kMaxDepth = 512;
// Aliases are resolved by copying; this caps the nodes such copies may add, so a document of
// nested aliases ("billion laughs") cannot blow up memory.
constexpr std::size_t kMaxAliasNodes = 500'000;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty input is refused on purpose: callers pass what remains after a sign or prefix, so "+"
// alone does not count as a number.
bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}

// The prefixed forms take no sign, so "-0x1F" is not an integer here. A bare "0x" is too short for
// the prefix branch and fails the digit check instead.
bool is_core_int(std::string_view s) {
    if (s.size() > 2 && s[0] == '0' && s[1] == 'o')
        return all_of(s.substr(2), [](char c) { return c >= '0' && c <= '7'; });
    if (s.size() > 2 && s[0] == '0' && s[1] == 'x') return all_of(s.substr(2), is_hex);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    return all_of(s, is_digit);
}

// The NaN spellings are compared before the sign is stripped, because only infinity may carry one:
// "-.inf" matches, "-.nan" does not.
bool is_special_float(std::string_view s) {
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    return s == ".inf" || s == ".Inf" || s == ".INF";
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view s) {
    // The special forms contain letters that the digit scan below would reject, so they are
    // matched first. Plain integers such as "12" also pass this function, which is why callers ask
    // is_core_int() before it.
    if (is_special_float(s)) return true;
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t int_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        std::size_t frac_digits = 0;
        while (i < n && is_digit(s[i])) ++i, ++frac_digits;
        // A dot needs a digit on at least one side: "1." and ".5" pass, "." fails.
        if (int_digits == 0 && frac_digits == 0) return false;
    } else if (int_digits == 0) {
        return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(s[i])) ++i, ++exp_digits;
        // An exponent marker without digits, as in "1e" or "1e+", makes the whole text a string.
        if (exp_digits == 0) return false;
    }
    // Leftover characters disqualify the text: "1.2.3" stops at the second dot with i = 3 and n =
    // 5.
    return i == n;
}

// YAML 1.2 core schema resolution of a plain scalar.
ScalarType resolve_plain(std::string_view s) {
    // A key with nothing after its colon arrives as an empty plain scalar, and that means null.
    if (s.empty()) return ScalarType::Null;
    // The first character alone rules out most words, so ordinary strings reach the default case
    // without a full comparison. A new typed spelling needs its first letter listed here as well.
    switch (s[0]) {
        case '~':
            return s.size() == 1 ? ScalarType::Null : ScalarType::String;
        case 'n':
        case 'N':
            return s == "null" || s == "Null" || s == "NULL" ? ScalarType::Null : ScalarType::String;
        case 't':
        case 'T':
            return s == "true" || s == "True" || s == "TRUE" ? ScalarType::Bool : ScalarType::String;
        case 'f':
        case 'F':
            return s == "false" || s == "False" || s == "FALSE" ? ScalarType::Bool : ScalarType::String;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
        case '+':
        case '-':
        case '.':
            // Integer has to be tried first, since is_core_float() accepts bare digits too and
            // "42" would otherwise become a Float.
            if (is_core_int(s)) return ScalarType::Int;
            if (is_core_float(s)) return ScalarType::Float;
            return ScalarType::String;
        default:
            return ScalarType::String;
    }
}

// Texts that older (YAML 1.1) readers, among them the proxy core's, would type as something
// other than a string although the core schema does not: the y/n/on/off booleans and
// number-like forms (underscores, 0b binary, 60-based "1:30", dates). Writing them quoted costs
// nothing and keeps them strings for every reader.
bool typed_by_yaml11(std::string_view s) {
    // Built once on first use; the views point at string literals, so they stay valid for the life
    // of the program.
    static const std::unordered_set<std::string_view> kWords = {
        "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF"};
    if (kWords.count(s) != 0) return true;
    if (s.empty()) return false;
    // The remaining forms all begin with a digit, a sign or a dot, so other text is settled here.
    if (!is_digit(s[0]) && s[0] != '+' && s[0] != '-' && s[0] != '.') return false;
    // Digit separators: "1_000" is a number to those readers.
    if (s.find('_') != std::string_view::npos) {
        std::string t;
        for (char c : s)
            if (c != '_') t.push_back(c);
        // Without its separators the text is judged by the core schema: "1_000" becomes "1000", an
        // Int, and gets quoted, while "1_a" becomes "1a" and may stay plain.
        const ScalarType r = resolve_plain(t);
        if (r == ScalarType::Int || r == ScalarType::Float) return true;
        return false;
    }
    std::string_view u = s;
    // Unlike is_core_int(), a sign is allowed before a radix prefix here, so "-0x1F" and "+0b10"
    // are caught although the core schema calls them strings.
    if (u[0] == '+' || u[0] == '-') u.remove_prefix(1);
    if (u.size() > 2 && u[0] == '0') {
        const std::string_view rest = u.substr(2);
        switch (u[1]) {
            case 'x':
            case 'X':
                return all_of(rest, is_hex);
            case 'o':
            case 'O':
                return all_of(rest, [](char c) { return c >= '0' && c <= '7'; });
            case 'b':
            case 'B':
                return all_of(rest, [](char c) { return c == '0' || c == '1'; });
            // A zero followed by some other character may still start a base-60 number, such as
            // "00:30", so the check goes on below.
            default:
                break;
        }
    }
    // Base 60: "1:30", "190:20:30.15".
    std::size_t i = 0;
    std::size_t head = 0;
    while (i < u.size() && is_digit(u[i])) ++i, ++head;
    // Digits must come first and a colon must follow directly. "1.5" or "12" stop here; the core
    // schema already types those.
    if (head == 0 || i == u.size() || u[i] != ':') return false;
    while (i < u.size() && u[i] == ':') {
        ++i;
        std::size_t d = 0;
        while (i < u.size() && is_digit(u[i])) ++i, ++d;
        // Each group after a colon has one or two digits. "1:30" passes, while "1:8080" has four
        // and may be written plain.
        if (d == 0 || d > 2) return false;
    }
    if (i < u.size() && u[i] == '.') {
        ++i;
        while (i < u.size() && is_digit(u[i])) ++i;
    }
    return i == u.size();
}

// Gives a text that resolves to Float again when it is read back.
std::string float_text(double v) {
    if (std::isnan(v)) return ".nan";
    if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
    std::string t = fmt::format("{}", v);
    // A whole value formats without a dot: 3.0 gives "3", which would be read back as an Int. The
    // suffix makes it "3.0". Exponent forms such as "1e+20" are already recognisable as floats.
    if (t.find_first_of(".eE") == std::string::npos) t += ".0";
    return t;
}

// Expects text that is_core_int() accepts and returns nullopt when the value does not fit 64
// signed bits. A leading zero does not mean octal: "010" is ten, and only "0o10" is eight.
std::optional<std::int64_t> parse_int(std::string_view s) {
    int base = 10;
    bool negative = false;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
        base = s[1] == 'o' ? 8 : 16;
        s.remove_prefix(2);
    } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // The digits are read unsigned, because the smallest int64 has a magnitude one larger than the
    // greatest positive value and would not fit a signed variable.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // The end check makes sure that the whole text was consumed; from_chars on its own is content
    // with a numeric prefix.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > kMax + 1) return std::nullopt;
        // The minimum is returned as a constant because its magnitude, 9223372036854775808, cannot
        // be converted to int64 and then negated.
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_double(std::string_view s) {
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    bool negative = false;
    // The sign is taken off by hand since std::from_chars does not accept a leading "+".
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    double v = 0;
    if (s == ".inf" || s == ".Inf" || s == ".INF") {
        v = std::numeric_limits<double>::infinity();
    } else {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // Out-of-range values come back as errc::result_out_of_range; report them as missing.
        if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    }
    return negative ? -v : v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Node

Node Node::null() {
    return Node();
}

Node Node::string(std::string text) {
    Node n;
    n.kind_ = NodeKind::Scalar;
    n.type_ = ScalarType::String;
    n.text_ = std::move(text);
    return n;
}

// The value is stored as text like a parsed scalar, so the accessors and the emitter treat built
// and parsed nodes alike.
Node Node::integer(std::int64_t v) {
    Node n;
    n.kind_ = NodeKind::Scalar;
    n.type_ = ScalarType::Int;
    n.text_ = std::to_string(v);
    return n;
}

Node Node::floating(double v) {
    Node n;
    n.kind_ = NodeKind::Scalar;
    n.type_ = ScalarType::Float;
    n.text_ = float_text(v);
    return n;
}

Node Node::boolean(bool v) {
    Node n;
    n.kind_ = NodeKind::Scalar;
    n.type_ = ScalarType::Bool;
    n.text_ = v ? "true" : "false";
    return n;
}

// The other members keep their defaults, so the collection starts out empty.
Node Node::sequence() {
    Node n;
    n.kind_ = NodeKind::Sequence;
    return n;
}

Node Node::strings(const std::vector<std::string>& items) {
    Node n = sequence();
    for (const auto& s : items) n.push_back(string(s));
    return n;
}

Node Node::mapping() {
    Node n;
    n.kind_ = NodeKind::Mapping;
    return n;
}

// Nullopt covers both a node of another type and an Int too large for 64 bits. There is no
// conversion from Float or from a quoted "5", which is a String.
std::optional<std::int64_t> Node::as_int() const {
    if (kind_ != NodeKind::Scalar || type_ != ScalarType::Int) return std::nullopt;
    return parse_int(text_);
}

std::optional<double> Node::as_double() const {
    if (kind_ != NodeKind::Scalar) return std::nullopt;
    if (type_ == ScalarType::Int) {
        // Going through parse_int() first also handles the "0x" and "0o" forms, which
        // parse_double() cannot read.
        if (auto i = parse_int(text_)) return static_cast<double>(*i);
        // Decimal integers beyond 64 bits still have an approximate value.
        return parse_double(text_);
    }
    if (type_ == ScalarType::Float) return parse_double(text_);
    return std::nullopt;
}

std::optional<bool> Node::as_bool() const {
    if (kind_ != NodeKind::Scalar || type_ != ScalarType::Bool) return std::nullopt;
    // The first letter is enough: text typed Bool is one of the true/false spellings that
    // resolve_plain() accepts or the one written by boolean(), so it is never empty.
    return text_[0] == 't' || text_[0] == 'T';
}

// Only String scalars qualify. A plain 80 or true in a document gives nullopt here and has to be
// read through its own accessor or its text.
std::optional<std::string> Node::as_string() const {
    if (kind_ != NodeKind::Scalar || type_ != ScalarType::String) return std::nullopt;
    return text_;
}

// A node of another kind is turned into an empty sequence first, which discards its former
// content. The returned reference stays valid only until items_ grows again.
Node& Node::push_back(Node n) {
    if (kind_ != NodeKind::Sequence) *this = sequence();
    items_.push_back(std::move(n));
    return items_.back();
}

// A linear search in insertion order. If duplicate keys were allowed while parsing, the first one
// wins.
const Node* Node::find(std::string_view key) const {
    for (const auto& [k, v] : entries_)
        if (k == key) return &v;
    return nullptr;
}

Node* Node::find(std::string_view key) {
    for (auto& [k, v] : entries_)
        if (k == key) return &v;
    return nullptr;
}

// A node that is not a mapping loses its content and becomes one. An existing key keeps its
// position and only its value changes; a new key goes to the end, so the written order follows
// insertion. Later insertions may invalidate the returned reference.
Node& Node::set(std::string key, Node value) {
    if (kind_ != NodeKind::Mapping) *this = mapping();
    if (Node* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    return entries_.back().second;
}

bool Node::erase(std::string_view key) {
    const auto before = entries_.size();
    // Removes every entry with this key, not just the one find() would return, as a mapping parsed
    // with duplicates allowed can hold several.
    std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
    return entries_.size() != before;
}

bool Node::operator==(const Node& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
        case NodeKind::Null:
            // The spelling of a null does not count: "~" equals "null".
            return true;
        case NodeKind::Sequence:
            return items_ == o.items_;
        case NodeKind::Mapping:
            return entries_ == o.entries_;
        case NodeKind::Scalar:
            break;
    }
    if (type_ != o.type_) return false;
    switch (type_) {
        case ScalarType::Int: {
            const auto a = as_int();
            const auto b = o.as_int();
            // Different spellings of one number are equal, such as 0x10 and 16. When either side
            // does not fit 64 bits, the texts decide.
            return a && b ? *a == *b : text_ == o.text_;
        }
        case ScalarType::Float: {
            const auto a = as_double();
            const auto b = o.as_double();
            if (!a || !b) return text_ == o.text_;
            // Two NaNs count as equal here, against the IEEE rule; otherwise a tree holding one
            // would not equal its own copy.
            return *a == *b || (std::isnan(*a) && std::isnan(*b));
        }
        case ScalarType::Bool:
            return as_bool() == o.as_bool();
        default:
            return text_ == o.text_;
    }
}

// ---------------------------------------------------------------------------------------------
// Parsing: libyaml events -> tree. An explicit stack, so deep documents need no recursion here.

class Builder {
public:
    // libyaml keeps a pointer to the text instead of copying it, so the text must outlive the
    // Builder. Setting the encoding keeps libyaml from working it out from the first bytes.
    Builder(std::string_view text, ParseOptions options) : options_(options) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    }
    ~Builder() { yaml_parser_delete(&parser_); }
    // The parser state holds pointers into itself and owns buffers that the destructor releases,
    // so a member-wise copy would be broken.
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    Result<Node> run();

private:
    // An open collection. Its children wait in the shared scratch stacks (items_ / entries_)
    // from `start` on, so every finished collection gets one exactly-sized allocation instead of
    // a growing vector.
    struct Frame {
        NodeKind kind = NodeKind::Null;
        std::uint64_t line = 0;
        // Index into items_ for a sequence or entries_ for a mapping. An index survives when the
        // scratch vector reallocates, which a pointer or iterator would not.
        std::size_t start = 0;
        bool has_key = false;  // mappings: the last scratch entry is a key waiting for its value
        std::string anchor;
        // Stays null until the mapping has 16 entries, so small mappings pay nothing for it.
        std::unique_ptr<std::unordered_set<std::string>> seen;  // duplicate check of large mappings
    };

    bool on_scalar(const yaml_event_t& event, std::uint64_t line);
    bool on_start(const yaml_event_t& event, std::uint64_t line);
    bool on_end();
    bool on_alias(const yaml_event_t& event, std::uint64_t line);
    // Where the next value goes (nullptr when it is a mapping key, handled by start_key).
    Node* value_slot();
    bool start_key(std::string&& text, std::uint64_t line);
    // Stores the error and returns false, so that a handler can fail in one statement. run()
    // relies on this: a handler that returned false without setting error_ would make it
    // dereference an empty optional.
    bool fail(AppError e) {
        error_ = std::move(e);
        return false;
    }
    void remember_anchor(const char* anchor, const Node& node);
    static std::size_t count_nodes(const Node& n);
    AppError parser_error() const;

    ParseOptions options_;
    // Value-initialised.
    yaml_parser_t parser_{};
    std::vector<Frame> stack_;
    std::vector<Node> items_;
    std::vector<std::pair<std::string, Node>> entries_;
    Node root_;
    std::optional<AppError> error_;
    struct Anchor {
        Node node;
        std::size_t nodes = 0;
    };
    // Holds finished nodes as full copies, each with its node count, so that an alias can be
    // charged before it is copied.
    std::unordered_map<std::string, Anchor> anchors_;
    std::size_t alias_nodes_ = 0;
};

AppError Builder::parser_error() const {
    if (parser_.error == YAML_MEMORY_ERROR) return AppError::config_error("out of memory while parsing YAML");
    const char* problem = parser_.problem != nullptr ? parser_.problem : "invalid YAML";
    // libyaml counts lines from zero, while messages count from one.
    return AppError::config_error(problem, parser_.problem_mark.line + 1);
}

// Keys count as nodes as well: {a: 1, b: [2, 3]} gives 1 for the mapping, 2 for the first entry
// and 1 + 3 for the second, 7 in total.
std::size_t Builder::count_nodes(const Node& n) {
    std::size_t count = 1;
    for (const auto& item : n.items_) count += count_nodes(item);
    for (const auto& [k, v] : n.entries_) count += 1 + count_nodes(v);
    return count;
}

// Takes a deep copy, since the node itself is about to be moved into its parent. Defining an
// anchor again replaces the earlier one, so an alias refers to the latest definition before it.
void Builder::remember_anchor(const char* anchor, const Node& node) {
    Anchor& a = anchors_[anchor];
    a.node = node;
    a.nodes = count_nodes(node);
}

// Has side effects, so it is called once per value: in a sequence it appends an element, in a
// mapping it uses up the waiting key. The pointer leads into a scratch vector and must be filled
// before anything else is pushed there.
Node* Builder::value_slot() {
    if (stack_.empty()) return &root_;
    Frame& top = stack_.back();
    if (top.kind == NodeKind::Sequence) return &items_.emplace_back();
    if (!top.has_key) return nullptr;
    top.has_key = false;
    return &entries_.back().second;
}

// Called only when value_slot() returned nullptr, so the top frame is a mapping without a waiting
// key. The key is stored with a null value that the next value overwrites. Keys are compared by
// text alone, so 1 and "1" are duplicates.
bool Builder::start_key(std::string&& text, std::uint64_t line) {
    Frame& top = stack_.back();
    if (options_.reject_duplicate_keys) {
        bool duplicate = false;
        // Entries of nested mappings have already been moved out when a key arrives, so everything
        // from start onward belongs to this mapping.
        const std::size_t count = entries_.size() - top.start;
        // Comparing a few strings is cheaper than hashing. The first 16 keys are checked in a
        // loop; the 17th finds count = 16, fills the set with those before it and uses the set
        // from then on.
        if (count < 16) {
            for (std::size_t i = top.start; i < entries_.size() && !duplicate; ++i)
                duplicate = entries_[i].first == text;
        } else {
            if (!top.seen) {
                top.seen = std::make_unique<std::unordered_set<std::string>>();
                for (std::size_t i = top.start; i < entries_.size(); ++i) top.seen->insert(entries_[i].first);
            }
            // One insert both tests for the key and records it for later checks.
            duplicate = !top.seen->insert(text).second;
        }
        if (duplicate) return fail(AppError::config_error(fmt::format("duplicate key \"{}\"", text), line));
    }
    entries_.emplace_back(std::move(text), Node());
    top.has_key = true;
    return true;
}

bool Builder::on_scalar(const yaml_event_t& event, std::uint64_t line) {
    const auto& s = event.data.scalar;
    const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
    const char* tag = reinterpret_cast<const char*>(s.tag);
    // An explicit string tag or the non-specific "!" keeps plain text a string, so !!str 12 is the
    // String "12".
    const bool tagged_string =
        tag != nullptr && (std::strcmp(tag, YAML_STR_TAG) == 0 || std::strcmp(tag, "!") == 0);
    // The view points into the event, which run() deletes after the handler returns, so the text
    // is copied wherever it is kept.
    const std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    const ScalarType type = plain && !tagged_string ? resolve_plain(text) : ScalarType::String;

    Node* slot = value_slot();
    if (slot == nullptr) {
        // A mapping key: only its text is kept.
        if (s.anchor != nullptr) {
            // An alias may use the key's anchor as a value later, so the key is remembered as a
            // complete typed node.
            Node key;
            key.kind_ = type == ScalarType::Null ? NodeKind::Null : NodeKind::Scalar;
            key.type_ = type;
            key.quoted_ = !plain;
            key.text_ = text;
            key.line_ = line;
            remember_anchor(reinterpret_cast<const char*>(s.anchor), key);
        }
        return start_key(std::string(text), line);
    }
    slot->kind_ = type == ScalarType::Null ? NodeKind::Null : NodeKind::Scalar;
    slot->type_ = type;
    slot->quoted_ = !plain;
    slot->text_.assign(text.data(), text.size());
    slot->line_ = line;
    if (s.anchor != nullptr) remember_anchor(reinterpret_cast<const char*>(s.anchor), *slot);
    return true;
}

// Opens a frame and creates no node yet; on_end() builds it once the children are known. A
// collection where a key is due is refused here, before its content is read.
bool Builder::on_start(const yaml_event_t& event, std::uint64_t line) {
    if (!stack_.empty() && stack_.back().kind == NodeKind::Mapping && !stack_.back().has_key)
        return fail(AppError::config_error("mapping keys must be scalars", line));
    // The root collection has depth 0, so the 512th open collection has depth 511 and its scalars
    // 512, which is the deepest level the emitter still writes.
    if (stack_.size() >= kMaxDepth) return fail(AppError::config_error("document nested too deeply", line));
    const bool seq = event.type == YAML_SEQUENCE_START_EVENT;
    Frame& f = stack_.emplace_back();
    f.kind = seq ? NodeKind::Sequence : NodeKind::Mapping;
    f.line = line;
    f.start = seq ? items_.size() : entries_.size();
    const yaml_char_t* anchor = seq ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
    if (anchor != nullptr) f.anchor = reinterpret_cast<const char*>(anchor);
    return true;
}

// Moves the children from the scratch stack into a new node and hands it to the parent. For "a:
// [1, 2]", entries_ holds the key a and items_ holds 1 and 2; both items move into the node,
// items_ shrinks back to start, and the node fills the value of a.
bool Builder::on_end() {
    Frame& f = stack_.back();
    Node n;
    n.kind_ = f.kind;
    n.line_ = f.line;
    if (f.kind == NodeKind::Sequence) {
        n.items_.reserve(items_.size() - f.start);
        std::move(items_.begin() + static_cast<std::ptrdiff_t>(f.start), items_.end(),
                  std::back_inserter(n.items_));
        // The moved-from leftovers must go before the parent is served: value_slot() takes the
        // last scratch entry to be the parent's own.
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(f.start), items_.end());
    } else {
        n.entries_.reserve(entries_.size() - f.start);
        std::move(entries_.begin() + static_cast<std::ptrdiff_t>(f.start), entries_.end(),
                  std::back_inserter(n.entries_));
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(f.start), entries_.end());
    }
    // The anchor becomes known only now, so an alias inside the collection cannot refer to the
    // collection itself. The copy has to be taken before n is moved away.
    if (!f.anchor.empty()) remember_anchor(f.anchor.c_str(), n);
    // Popping first makes the parent the top frame, which value_slot() looks at. The reference f
    // is dead from here on, so the lines below use only n.
    stack_.pop_back();
    Node* slot = value_slot();
    if (slot == nullptr) return fail(AppError::config_error("mapping keys must be scalars", n.line_));
    *slot = std::move(n);
    return true;
}

bool Builder::on_alias(const yaml_event_t& event, std::uint64_t line) {
    const char* name = reinterpret_cast<const char*>(event.data.alias.anchor);
    const auto it = anchors_.find(name);
    if (it == anchors_.end())
        return fail(AppError::config_error(fmt::format("unknown anchor \"{}\"", name), line));
    // The count covers the expanded tree, including copies made by aliases inside the anchored
    // node. It is added and checked before copying, so a refused alias allocates nothing for its
    // copy.
    alias_nodes_ += it->second.nodes;
    if (alias_nodes_ > kMaxAliasNodes) return fail(AppError::config_error("too many alias expansions", line));
    const Node& target = it->second.node;
    Node* slot = value_slot();
    if (slot == nullptr) {
        if (target.kind_ != NodeKind::Scalar && target.kind_ != NodeKind::Null)
            return fail(AppError::config_error("mapping keys must be scalars", line));
        // A scalar alias can serve as a key; as with other keys, only its text is kept.
        return start_key(std::string(target.text_), line);
    }
    *slot = target;
    return true;
}

// Drives the parser until the first document is complete and dispatches its events to the
// handlers. The loop owns each event and deletes it after the handler, on success and on failure
// alike.
Result<Node> Builder::run() {
    yaml_event_t event;
    bool done = false;
    while (!done) {
        if (!yaml_parser_parse(&parser_, &event)) return parser_error();
        const std::uint64_t line = event.start_mark.line + 1;
        bool ok = true;
        switch (event.type) {
            case YAML_SCALAR_EVENT:
                ok = on_scalar(event, line);
                break;
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT:
                ok = on_start(event, line);
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                ok = on_end();
                break;
            case YAML_ALIAS_EVENT:
                ok = on_alias(event, line);
                break;
            case YAML_DOCUMENT_END_EVENT:
                // Only the first document is read, but what follows it must still start a new
                // document: libyaml ends a document before it looks at the next token, so stray
                // text after a root scalar (a quoted "top" and then "]") shows up only in the
                // next event.
                yaml_event_delete(&event);
                // The event read here is only a check on what follows; it is deleted after the
                // switch like the others.
                if (!yaml_parser_parse(&parser_, &event)) return parser_error();
                done = true;
                break;
            case YAML_STREAM_END_EVENT:
                // No document at all (an empty text, or only comments) is null.
                done = true;
                break;
            default:
                break;  // stream and document start
        }
        yaml_event_delete(&event);
        if (!ok) return std::move(*error_);
    }
    // When no value arrived, root_ is still a default Node, which is null.
    return std::move(root_);
}

Result<Node> parse(std::string_view text, ParseOptions options) {
    Builder builder(text, options);
    return builder.run();
}

// ---------------------------------------------------------------------------------------------
// Emitting through libyaml's emitter.

namespace {

// libyaml 0.2's emitter counts characters outside the Basic Multilingual Plane (emoji, flags)
// as unprintable and writes them as "\U0001F1ED" escapes. To keep them readable UTF-8, each such
// character is handed to the emitter as a pair of private-use characters (U+E000+high 10 bits,
// U+E400+low 10 bits), which it treats like any other letter, and the pairs are turned back
// afterwards. If the document itself holds characters of that private-use range, the trick is
// off and libyaml's escapes stay (still correct YAML).
constexpr unsigned char kPuaLead = 0xEE;

// One such character in a value or key turns the trick off for the whole tree, because afterwards
// it could not be told apart from half of a hidden pair.
bool has_reserved_pua(std::string_view s) {
    // U+E000..U+E7FF is EE 80..9F xx in UTF-8.
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) == kPuaLead &&
            (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0x80)
            return true;
    return false;
}

// A quick test for four-byte lead bytes, so that texts without them are passed on uncopied.
bool has_astral(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0xF0) return true;
    return false;
}

// Writes three-byte UTF-8 and is therefore limited to U+0800..U+FFFF; its callers pass
// U+E000..U+E7FF.
void put3(std::string& out, std::uint32_t cp) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// Replaces well-formed 4-byte sequences with their private-use pair; anything else is copied.
std::string hide_astral(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        // Ill-formed bytes are left alone, so libyaml's own UTF-8 check still sees them and
        // scalar() can report the error.
        if (b0 >= 0xF0 && b0 <= 0xF4 && i + 3 < s.size()) {
            const auto b1 = static_cast<unsigned char>(s[i + 1]);
            const auto b2 = static_cast<unsigned char>(s[i + 2]);
            const auto b3 = static_cast<unsigned char>(s[i + 3]);
            if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && (b3 & 0xC0) == 0x80) {
                const std::uint32_t cp =
                    ((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu);
                if (cp >= 0x10000 && cp <= 0x10FFFF) {
                    // Subtracting 0x10000 leaves 20 bits, ten for each half. U+1F1ED gives 0xF1ED,
                    // whose high part 0x3C becomes U+E03C and whose low part 0x1ED becomes U+E5ED.
                    const std::uint32_t v = cp - 0x10000;
                    put3(out, 0xE000 + (v >> 10));
                    put3(out, 0xE400 + (v & 0x3FF));
                    i += 4;
                    continue;
                }
            }
        }
        out.push_back(s[i]);
        ++i;
    }
    return out;
}

// Decodes without checks; the caller makes sure that three bytes are available at i.
std::uint32_t read3(std::string_view s, std::size_t i) {
    return ((static_cast<unsigned char>(s[i]) & 0x0Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
}

// Turns the private-use pairs back into 4-byte characters, in place (the text only shrinks).
void reveal_astral(std::string& s) {
    char* const data = s.data();
    const std::size_t n = s.size();
    std::size_t r = 0;
    std::size_t w = 0;
    while (r < n) {
        // Jumps to the next possible pair, so text between pairs is moved as a block and not byte
        // by byte.
        const void* hit = std::memchr(data + r, kPuaLead, n - r);
        const std::size_t next =
            hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : n;
        // Source and target may overlap, hence memmove. Nothing has to move until the first pair
        // has been shortened.
        if (w != r) std::memmove(data + w, data + r, next - r);
        w += next - r;
        r = next;
        if (r == n) break;
        if (r + 6 <= n && static_cast<unsigned char>(data[r + 3]) == kPuaLead) {
            const std::uint32_t hi = read3(s, r);
            const std::uint32_t lo = read3(s, r + 3);
            // Both halves must be in their own range. For U+E03C and U+E5ED the result is 0x10000
            // + (0x3C << 10) + 0x1ED = U+1F1ED.
            if (hi >= 0xE000 && hi < 0xE400 && lo >= 0xE400 && lo < 0xE800) {
                const std::uint32_t cp = 0x10000 + ((hi - 0xE000) << 10) + (lo - 0xE400);
                // Both halves were decoded before this point because these writes can overwrite
                // their bytes. Six bytes become four, so w never passes r.
                data[w++] = static_cast<char>(0xF0 | (cp >> 18));
                data[w++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                data[w++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                data[w++] = static_cast<char>(0x80 | (cp & 0x3F));
                r += 6;
                continue;
            }
        }
        // Another character that starts with the same byte, such as U+E800, is kept. Copying only
        // its lead byte is enough, as the next search starts after it.
        data[w++] = data[r++];
    }
    s.resize(w);
}

// One pass over the tree before writing: whether the private-use trick is safe, and roughly how
// long the text will be, so the output buffer is allocated once.
struct TreeFacts {
    bool reserved_pua = false;
    std::size_t bytes = 0;
};

void scan(const Node& n, std::size_t depth, TreeFacts& facts) {
    if (depth > kMaxDepth) return;  // the emitter refuses such a tree anyway
    // An estimate per node: its text, two columns of indent per level, and four bytes for a dash,
    // quotes and the line break. A text of 3 bytes at depth 2 counts as 3 + 4 + 4 = 11.
    facts.bytes += n.text().size() + 2 * depth + 4;
    if (!facts.reserved_pua && has_reserved_pua(n.text())) facts.reserved_pua = true;
    for (const auto& item : n.items()) scan(item, depth + 1, facts);
    for (const auto& [k, v] : n.entries()) {
        facts.bytes += k.size() + 2;
        if (!facts.reserved_pua && has_reserved_pua(k)) facts.reserved_pua = true;
        scan(v, depth + 1, facts);
    }
}

class Emitter {
public:
    Emitter(bool hide, std::size_t expected_size) : hide_(hide) {
        out_.reserve(expected_size);
        yaml_emitter_initialize(&emitter_);
        // The callback gets this object's address, so an Emitter must stay where it was built.
        yaml_emitter_set_output(&emitter_, &Emitter::write, this);
        yaml_emitter_set_encoding(&emitter_, YAML_UTF8_ENCODING);
        yaml_emitter_set_indent(&emitter_, 2);
        yaml_emitter_set_width(&emitter_, -1);  // never fold long strings
        // Lets non-ASCII letters through as UTF-8 instead of escaping them.
        yaml_emitter_set_unicode(&emitter_, 1);
        yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
    }
    ~Emitter() { yaml_emitter_delete(&emitter_); }
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    // The events must come in this order, as libyaml's emitter is a state machine. The implicit
    // flags on document start and end ask it to leave out the "---" and "..." markers.
    Result<std::string> run(const Node& root) {
        yaml_event_t e;
        yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING);
        if (!emit(e)) return failure();
        yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1);
        if (!emit(e)) return failure();
        if (!node(root, 0)) return failure();
        yaml_document_end_event_initialize(&e, 1);
        if (!emit(e)) return failure();
        yaml_stream_end_event_initialize(&e);
        if (!emit(e)) return failure();
        if (!yaml_emitter_flush(&emitter_)) return failure();
        // Done on the complete output after the flush, since libyaml delivers it in chunks and a
        // chunk border could fall between the two halves of a pair.
        if (hid_any_) reveal_astral(out_);
        return std::move(out_);
    }

private:
    static int write(void* self, unsigned char* buffer, size_t size) {
        static_cast<Emitter*>(self)->out_.append(reinterpret_cast<const char*>(buffer), size);
        return 1;
    }

    // libyaml takes over the event whether or not this succeeds, so callers do not delete it.
    bool emit(yaml_event_t& e) { return yaml_emitter_emit(&emitter_, &e) != 0; }

    AppError failure() const {
        // A reason noted by this class comes first; otherwise the emitter's own problem text is
        // used.
        if (!error_.empty()) return AppError::internal(error_);
        return AppError::internal(fmt::format(
            "cannot write YAML: {}", emitter_.problem != nullptr ? emitter_.problem : "emitter error"));
    }

    bool scalar(std::string_view text, bool plain_ok, yaml_scalar_style_t style) {
        // Declared outside the block because text may point into it until the event has been
        // created, which copies the bytes.
        std::string hidden;
        if (hide_ && has_astral(text)) {
            hidden = hide_astral(text);
            text = hidden;
            hid_any_ = true;
        }
        yaml_event_t e;
        if (!yaml_scalar_event_initialize(&e, nullptr, nullptr,
                                          reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                          static_cast<int>(text.size()), plain_ok ? 1 : 0, 1, style)) {
            error_ = "cannot write YAML: a text is not valid UTF-8";
            return false;
        }
        return emit(e);
    }

    // A string goes out plain only when it reads back as the same string.
    bool string_scalar(std::string_view text) {
        // The empty string and texts such as "12", "null" or "yes" fail this test and are quoted.
        // Other strings may go out plain if libyaml finds their characters suitable.
        const bool plain_ok = resolve_plain(text) == ScalarType::String && !typed_by_yaml11(text);
        yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE;
        if (text.find('\n') != std::string_view::npos) {
            // A literal block reads best; texts that would need the "|+" keep indicator get
            // double quotes instead, because libyaml closes such a document with "...".
            const bool keep = text.back() == '\n' && (text.size() == 1 || text[text.size() - 2] == '\n');
            // "a\nb" and "a\n" become literal blocks. "a\n\n" and a lone "\n" end in a line break
            // that a plain "|" would drop, so they are double-quoted.
            style = keep ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_LITERAL_SCALAR_STYLE;
        }
        return scalar(text, plain_ok, style);
    }

    // Writes a subtree depth first. False means that the reason is in error_ or in the emitter's
    // state, and callers stop at once.
    bool node(const Node& n, std::size_t depth) {
        if (depth > kMaxDepth) {
            error_ = "cannot write YAML: nested too deeply";
            return false;
        }
        yaml_event_t e;
        switch (n.kind()) {
            case NodeKind::Null:
                // A parsed null keeps its spelling, so "~" stays "~"; one without text, as after
                // "key:", is written as null.
                return scalar(n.text().empty() ? std::string_view("null") : std::string_view(n.text()), true,
                              YAML_PLAIN_SCALAR_STYLE);
            case NodeKind::Scalar:
                if (n.scalar_type() == ScalarType::String) return string_scalar(n.text());
                // Numbers and booleans go out in their stored spelling, so 0x1F is not rewritten
                // as 31.
                return scalar(n.text(), true, YAML_PLAIN_SCALAR_STYLE);
            case NodeKind::Sequence:
                yaml_sequence_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
                if (!emit(e)) return false;
                for (const auto& item : n.items())
                    if (!node(item, depth + 1)) return false;
                yaml_sequence_end_event_initialize(&e);
                return emit(e);
            case NodeKind::Mapping:
                yaml_mapping_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
                if (!emit(e)) return false;
                for (const auto& [k, v] : n.entries()) {
                    // Keys are plain texts in the tree, so they follow the string rules: a key 1
                    // is written in quotes.
                    if (!string_scalar(k) || !node(v, depth + 1)) return false;
                }
                yaml_mapping_end_event_initialize(&e);
                return emit(e);
        }
        return false;
    }

    yaml_emitter_t emitter_{};
    // False when the tree contains reserved private-use characters.
    bool hide_;
    // Set once a text has really been changed, so that output without hidden pairs skips the final
    // pass.
    bool hid_any_ = false;
    std::string out_;
    std::string error_;
};

}  // namespace

Result<std::string> emit(const Node& node) {
    TreeFacts facts;
    scan(node, 0, facts);
    // The extra eighth leaves room for what the estimate misses, such as escapes: 800 estimated
    // bytes reserve 900. A low estimate only costs a reallocation.
    Emitter emitter(!facts.reserved_pua, facts.bytes + facts.bytes / 8);
    return emitter.run(node);
}

}  // namespace corvessa::utils::yaml
