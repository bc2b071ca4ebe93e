// A small YAML layer over libyaml: an ordered node tree built from parser events, core-schema
// typing of plain scalars (a quoted "7890" is a string, a plain 7890 an integer), and output
// through libyaml's emitter in block style. Every YAML file the program reads or writes goes
// through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace corvessa::utils::yaml {

enum class NodeKind : std::uint8_t { Null, Scalar, Sequence, Mapping };

// How a scalar resolves under the YAML 1.2 core schema. Quoted and block scalars are
// always String; plain scalars are typed by their text ("~", "null", "true", "0x1F", "1e3" ...).
enum class ScalarType : std::uint8_t { Null, Bool, Int, Float, String };

class Node {
public:
    Node() = default;  // null

    static Node null();
    static Node string(std::string text);
    static Node integer(std::int64_t v);
    static Node floating(double v);
    static Node boolean(bool v);
    static Node sequence();
    static Node strings(const std::vector<std::string>& items);  // a sequence of string scalars
    static Node mapping();

    NodeKind kind() const { return kind_; }
    bool is_null() const { return kind_ == NodeKind::Null; }
    bool is_scalar() const { return kind_ == NodeKind::Scalar; }
    bool is_sequence() const { return kind_ == NodeKind::Sequence; }
    bool is_mapping() const { return kind_ == NodeKind::Mapping; }

    // Scalars: the text as written (after unescaping) and its resolved type.
    const std::string& text() const { return text_; }
    ScalarType scalar_type() const { return type_; }
    bool quoted() const { return quoted_; }        // written in quotes or as a block scalar
    std::optional<std::int64_t> as_int() const;    // Int scalars only
    std::optional<double> as_double() const;       // Int or Float scalars
    std::optional<bool> as_bool() const;           // Bool scalars only
    std::optional<std::string> as_string() const;  // String scalars only

    // Sequences.
    const std::vector<Node>& items() const { return items_; }
    std::vector<Node>& items() { return items_; }
    Node& push_back(Node n);

    // Mappings keep their keys in document order. Keys are scalar texts.
    const std::vector<std::pair<std::string, Node>>& entries() const { return entries_; }
    std::vector<std::pair<std::string, Node>>& entries() { return entries_; }
    const Node* find(std::string_view key) const;  // first entry with the key
    Node* find(std::string_view key);
    // Replaces the value of an existing key in place, or appends the key.
    Node& set(std::string key, Node value);
    bool erase(std::string_view key);

    // 1-based position in the source text (0 for built nodes).
    std::uint64_t line() const { return line_; }

    bool operator==(const Node& o) const;

private:
    NodeKind kind_ = NodeKind::Null;
    ScalarType type_ = ScalarType::Null;
    bool quoted_ = false;
    std::string text_;
    std::vector<Node> items_;
    std::vector<std::pair<std::string, Node>> entries_;
    std::uint64_t line_ = 0;
    friend class Builder;
};

struct ParseOptions {
    // Refuse a mapping that holds the same key twice (settings are strict; subscriptions are not,
    // and there the first occurrence wins in find()).
    bool reject_duplicate_keys = false;
};

// Parses the first document of the text. An empty text is a null node.
// Failure: AppError::config_error with the parser's message and its 1-based line.
Result<Node> parse(std::string_view text, ParseOptions options = {});

// Writes the node as one block-style document without a document marker; the text ends with
// a line break. Strings that would read back as another type (e.g. "true", "7890", "") are quoted.
Result<std::string> emit(const Node& node);

}  // namespace corvessa::utils::yaml
