/*
 * Reads JSON text into a Tree and turns a Tree into nlohmann values. parse_tree runs nlohmann's
 * event parser over the text; the parser calls Builder, which hangs each value under the innermost
 * open container. CountingIterator and Builder share one counter, so Builder can tell where the
 * parser stands when it refuses a repeated key. Failures come back as config errors, with a line
 * when an offset is known. convert then walks the finished tree, and that is where repeated keys
 * collapse to the last value.
 */
#include "utils/json.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

namespace corvessa::utils::json {

namespace {

// 1-based line of the byte at `offset` (offsets past the end count as the last line).
std::uint64_t line_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// A char iterator that publishes how far the parser has read, so the repeated-key check can
// name the line of the key it has just been handed (the lexer reads no further than the
// closing quote before reporting a key).
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* p, const char* base, std::size_t* consumed)
        : p_(p), base_(base), consumed_(consumed) {}

    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        // The count goes out through a pointer because the parser works on its own copy of the
        // iterator; a count kept inside that copy would be out of the Builder's reach.
        if (consumed_ != nullptr) *consumed_ = static_cast<std::size_t>(p_ - base_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

private:
    const char* p_ = nullptr;
    const char* base_ = nullptr;
    std::size_t* consumed_ = nullptr;
};

// Builds the tree from the parser's events.
class Builder : public nlohmann::json_sax<Json> {
public:
    // Keeps references to the root and the counter, so both must outlive the builder; the counter
    // is read live when a key arrives.
    Builder(Tree& root, bool reject_duplicates, const std::size_t& consumed)
        : root_(root), reject_duplicates_(reject_duplicates), consumed_(consumed) {}

    bool null() override { return put(Tree{}); }
    bool boolean(bool v) override {
        Tree x;
        x.kind = Tree::Kind::Bool;
        x.b = v;
        return put(std::move(x));
    }
    bool number_integer(number_integer_t v) override {
        Tree x;
        x.kind = Tree::Kind::Int;
        x.i = v;
        return put(std::move(x));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Tree x;
        x.kind = Tree::Kind::UInt;
        x.u = v;
        return put(std::move(x));
    }
    bool number_float(number_float_t v, const string_t& text) override {
        Tree x;
        x.kind = Tree::Kind::Float;
        x.f = v;
        x.s = text;
        return put(std::move(x));
    }
    bool string(string_t& v) override {
        Tree x;
        x.kind = Tree::Kind::String;
        x.s = std::move(v);
        return put(std::move(x));
    }
    // JSON text has no binary values; the parser raises this event only for binary formats such as
    // CBOR.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Tree x;
        x.kind = Tree::Kind::Object;
        // Pushed and popped together with the object, so keys_.back() is the set of the innermost
        // open object, and the same key in two different objects is no repeat.
        if (reject_duplicates_) keys_.emplace_back();
        return open(std::move(x));
    }
    bool key(string_t& k) override {
        if (reject_duplicates_ && !keys_.back().insert(k).second) {
            duplicate_ = k;
            // The counter stands just past the key's closing quote, so one less is the quote
            // itself. In {"a":1,"a":2} the second key ends at offset 9 with 10 characters read,
            // giving 10 - 1 = 9.
            duplicate_offset_ = consumed_ == 0 ? 0 : consumed_ - 1;
            return false;
        }
        // Held until the value's event arrives, when place() moves it into the new member.
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        if (reject_duplicates_) keys_.pop_back();
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Tree x;
        x.kind = Tree::Kind::Array;
        return open(std::move(x));
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error_ = parser_message(ex.what());
        // The position counts the characters read, the offending one included.
        error_offset_ = position == 0 ? 0 : position - 1;
        return false;
    }

    AppError failure(std::string_view text) const {
        if (duplicate_)
            return AppError::config_error(fmt::format("duplicate key \"{}\"", *duplicate_),
                                          line_at(text, duplicate_offset_));
        if (error_.empty()) return AppError::config_error("invalid JSON");
        return AppError::config_error(error_, line_at(text, error_offset_));
    }

private:
    // Stores a value where the parser now stands and returns its address: the root if nothing is
    // open, else the end of the innermost container. The addresses on stack_ stay valid although
    // these vectors reallocate, because only the innermost open container grows, and none of its
    // children is on the stack at that moment.
    Tree* place(Tree v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Tree& top = *stack_.back();
        if (top.kind == Tree::Kind::Array) {
            top.items.push_back(std::move(v));
            return &top.items.back();
        }
        top.members.emplace_back(std::move(pending_key_), std::move(v));
        return &top.members.back().second;
    }
    bool put(Tree v) {
        place(std::move(v));
        return true;
    }
    bool open(Tree v) {
        stack_.push_back(place(std::move(v)));
        return true;
    }

    Tree& root_;
    const bool reject_duplicates_;
    const std::size_t& consumed_;
    std::vector<Tree*> stack_;
    std::vector<std::unordered_set<std::string>> keys_;  // one key set per open object
    std::string pending_key_;
    std::optional<std::string> duplicate_;
    std::size_t duplicate_offset_ = 0;
    std::string error_;
    std::size_t error_offset_ = 0;
};

// Builds a nlohmann value of either kind by recursion, so the call depth follows the nesting of
// the tree. The path is kept up only when repeated is given, which spares the string work
// otherwise. For {"data":[{"a":1,"a":2}]} the paths run "", "/data", "/data/#", and the entry
// recorded is path "/data/#" with key "a".
template <class J>
J convert(const Tree& t, std::string_view path, std::vector<RepeatedKey>* repeated,
          std::string_view repeated_member) {
    switch (t.kind) {
        case Tree::Kind::Null:
            return J(nullptr);
        case Tree::Kind::Bool:
            return J(t.b);
        case Tree::Kind::Int:
            return J(t.i);
        case Tree::Kind::UInt:
            return J(t.u);
        case Tree::Kind::Float:
            // The number's own text in s is dropped here; a reader that needs it must use the
            // tree.
            return J(t.f);
        case Tree::Kind::String:
            return J(t.s);
        case Tree::Kind::Array: {
            J out = J::array();
            const std::string child = repeated != nullptr ? fmt::format("{}/#", path) : std::string();
            for (const Tree& item : t.items)
                out.push_back(convert<J>(item, child, repeated, repeated_member));
            return out;
        }
        case Tree::Kind::Object:
            break;
    }
    J out = J::object();
    J repeats = J::array();
    for (const auto& [key, value] : t.members) {
        const std::string child = repeated != nullptr ? fmt::format("{}/{}", path, key) : std::string();
        // Converted before the key is looked up, so repeats nested inside a value that a later one
        // replaces are recorded too, ahead of the repeat of the outer key.
        J converted = convert<J>(value, child, repeated, repeated_member);
        auto it = out.find(key);
        if (it == out.end()) {
            out.emplace(key, std::move(converted));
            continue;
        }
        *it = std::move(converted);
        // One entry for each occurrence after the first: a key given three times is recorded
        // twice.
        if (repeated != nullptr) repeated->push_back(RepeatedKey{std::string(path), key});
        if (!repeated_member.empty()) repeats.push_back(key);
    }
    if (!repeats.empty()) out[std::string(repeated_member)] = std::move(repeats);
    return out;
}

}  // namespace

Result<Tree> parse_tree(std::string_view text, ParseOptions options) {
    Tree root;
    std::size_t consumed = 0;
    Builder builder(root, options.reject_duplicate_keys, consumed);
    const char* base = text.data();
    try {
        const bool ok = Json::sax_parse(CountingIterator(base, base, &consumed),
                                        CountingIterator(base + text.size(), base, nullptr), &builder);
        if (!ok) return builder.failure(text);
    } catch (const Json::exception& e) {
        // No offset is at hand for an exception that escapes the parser, so this error carries no
        // line.
        return AppError::config_error(parser_message(e.what()), std::nullopt);
    }
    return root;
}

OrderedJson to_ordered_json(const Tree& tree, std::vector<RepeatedKey>* repeated) {
    return convert<OrderedJson>(tree, "", repeated, {});
}

Json to_json(const Tree& tree, std::string_view repeated_member) {
    return convert<Json>(tree, "", nullptr, repeated_member);
}

Result<OrderedJson> parse(std::string_view text, ParseOptions options) {
    auto tree = parse_tree(text, options);
    if (!tree) return std::move(tree).error();
    return to_ordered_json(*tree);
}

std::string parser_message(std::string_view what) {
    if (!what.empty() && what.front() == '[') {
        const auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

}  // namespace corvessa::utils::json
