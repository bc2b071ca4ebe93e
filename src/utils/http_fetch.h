// Fetching one document from several candidate URLs: a race (the first valid answer wins and
// the rest of its group is cancelled) or a benchmark (every URL is tried, the fastest valid
// answer wins). URLs run in consecutive groups; the URLs of one group run at the same time over
// one libcurl multi handle, so a cancelled request really stops (its connection is closed).
// `fetch_fastest`'s benchmark stops waiting for a request once it has run as long as the fastest
// answer so far took: whatever it answers can no longer win (a tie goes to the earlier answer), so
// one slow or unreachable candidate does not hold up the choice until its time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "utils/http.h"

namespace corvessa::utils::http {

struct FetchOptions {
    Millis timeout{10000};       // per request, from the start of that URL's request
    std::size_t group_size = 0;  // URLs per group; 0 = one group of all URLs
    bool benchmark = false;      // false: race, true: benchmark
};

template <class T>
struct FetchResult {
    std::string url;  // as it stood in the list
    T value;
    std::uint64_t elapsed_ms = 0;  // request start until the parser returned, truncated
};

// Turns a 2xx body into a value, or nullopt when the body does not count.
template <class T>
using Parser = std::function<std::optional<T>(const std::string& body)>;

namespace engine {
// Race: the first valid answer, the rest cancelled. Benchmark: every answer. Fastest: a benchmark
// that cancels each request once it can no longer beat the fastest answer.
enum class Mode : std::uint8_t { Race, Benchmark, Fastest };
struct Hit {
    std::size_t index;  // position in the group
    std::uint64_t elapsed_ms;
};
// Runs one group. `accept(index, body)` is called for each 2xx answer and says whether it
// counts (and keeps the value). A race returns at most one hit and cancels the rest. `to_beat`
// (Fastest only) is the smallest time of earlier groups.
std::vector<Hit> run_group(const Client& client, const std::vector<std::string>& group, Millis timeout,
                           Mode mode, const std::function<bool(std::size_t, const std::string&)>& accept,
                           std::optional<std::uint64_t> to_beat = std::nullopt);
std::vector<std::vector<std::string>> split_groups(const std::vector<std::string>& urls,
                                                   std::size_t group_size);

// One group through the caller's parser: each counted answer with its value, in order of arrival.
template <class T>
std::vector<FetchResult<T>> parsed_group(const Client& client, const std::vector<std::string>& group,
                                         Millis timeout, Mode mode, const Parser<T>& parser,
                                         std::optional<std::uint64_t> to_beat = std::nullopt) {
    std::vector<std::optional<T>> values(group.size());
    const auto hits = run_group(
        client, group, timeout, mode,
        [&](std::size_t i, const std::string& body) {
            values[i] = parser(body);
            return values[i].has_value();
        },
        to_beat);
    std::vector<FetchResult<T>> out;
    out.reserve(hits.size());
    for (const auto& h : hits)
        out.push_back(FetchResult<T>{group[h.index], std::move(*values[h.index]), h.elapsed_ms});
    return out;
}
}  // namespace engine

template <class T>
std::optional<FetchResult<T>> race_fetch_group(const Client& client, const std::vector<std::string>& group,
                                               Millis timeout, const Parser<T>& parser) {
    auto won = engine::parsed_group<T>(client, group, timeout, engine::Mode::Race, parser);
    if (won.empty()) return std::nullopt;
    return std::move(won.front());
}

template <class T>
std::vector<FetchResult<T>> benchmark_fetch_group(const Client& client, const std::vector<std::string>& group,
                                                  Millis timeout, const Parser<T>& parser) {
    return engine::parsed_group<T>(client, group, timeout, engine::Mode::Benchmark, parser);
}

template <class T>
std::optional<FetchResult<T>> race_fetch(const Client& client,
                                         const std::vector<std::vector<std::string>>& groups, Millis timeout,
                                         const Parser<T>& parser) {
    for (const auto& g : groups)
        if (auto r = race_fetch_group<T>(client, g, timeout, parser)) return r;
    return std::nullopt;
}

template <class T>
std::vector<FetchResult<T>> benchmark_fetch(const Client& client,
                                            const std::vector<std::vector<std::string>>& groups,
                                            Millis timeout, const Parser<T>& parser) {
    std::vector<FetchResult<T>> all;
    for (const auto& g : groups) {
        auto part = benchmark_fetch_group<T>(client, g, timeout, parser);
        for (auto& r : part) all.push_back(std::move(r));
    }
    return all;
}

template <class T>
std::optional<FetchResult<T>> fetch_fastest(const Client& client, const std::vector<std::string>& urls,
                                            FetchOptions options, const Parser<T>& parser) {
    if (urls.empty()) return std::nullopt;
    const auto groups = engine::split_groups(urls, options.group_size);
    if (!options.benchmark) return race_fetch<T>(client, groups, options.timeout, parser);
    // Groups in order, answers in order of arrival: only a strictly smaller time replaces the best,
    // so equal times keep the earlier answer.
    std::optional<FetchResult<T>> best;
    for (const auto& g : groups) {
        const auto to_beat = best ? std::optional<std::uint64_t>(best->elapsed_ms) : std::nullopt;
        for (auto& r :
             engine::parsed_group<T>(client, g, options.timeout, engine::Mode::Fastest, parser, to_beat))
            if (!best || r.elapsed_ms < best->elapsed_ms) best = std::move(r);
    }
    return best;
}

// The value-less form: the answer only has to pass `accept`. Same engine, same rules.
struct FetchHit {
    std::string url;
    std::uint64_t elapsed_ms = 0;
};
struct ConcurrentFetchRequest {
    Millis timeout{5000};
    std::size_t group_size = 0;
    bool benchmark = false;
    Client client;
    std::vector<std::string> urls;
    std::function<bool(const std::string& body)> accept;
};
std::optional<FetchHit> concurrent_fetch(const ConcurrentFetchRequest& request);

}  // namespace corvessa::utils::http
