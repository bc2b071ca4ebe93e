#include "utils/json.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace corvessa::utils::json {

namespace {

// 1-based line of the byte at `offset` (offsets past the end count as the last line).
std::uint64_t line_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// A char iterator that publishes how far the parser has read, so the duplicate-key check can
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

struct DuplicateKey {
    std::string key;
    std::size_t offset;
};

}  // namespace

Result<OrderedJson> parse(std::string_view text, ParseOptions options) {
    try {
        if (!options.reject_duplicate_keys) {
            return OrderedJson::parse(text.begin(), text.end());
        }
        std::size_t consumed = 0;
        // One key set per open object; arrays need no entry because keys only occur in objects.
        std::vector<std::unordered_set<std::string>> open;
        OrderedJson::parser_callback_t check = [&](int /*depth*/, OrderedJson::parse_event_t event,
                                                   OrderedJson& parsed) {
            switch (event) {
                case OrderedJson::parse_event_t::object_start:
                    open.emplace_back();
                    break;
                case OrderedJson::parse_event_t::object_end:
                    if (!open.empty()) open.pop_back();
                    break;
                case OrderedJson::parse_event_t::key:
                    if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second)
                        throw DuplicateKey{parsed.get<std::string>(), consumed == 0 ? 0 : consumed - 1};
                    break;
                default:
                    break;
            }
            return true;
        };
        const char* base = text.data();
        return OrderedJson::parse(CountingIterator(base, base, &consumed),
                                  CountingIterator(base + text.size(), base, nullptr), check);
    } catch (const DuplicateKey& dup) {
        return AppError::config_error(fmt::format("duplicate key \"{}\"", dup.key),
                                      line_at(text, dup.offset));
    } catch (const OrderedJson::parse_error& e) {
        // e.byte counts the characters read, the offending one included.
        const std::size_t offset = e.byte == 0 ? 0 : e.byte - 1;
        return AppError::config_error(parser_message(e.what()), line_at(text, offset));
    } catch (const OrderedJson::exception& e) {
        return AppError::config_error(parser_message(e.what()), std::nullopt);
    }
}

std::string parser_message(std::string_view what) {
    if (!what.empty() && what.front() == '[') {
        const auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

}  // namespace corvessa::utils::json
