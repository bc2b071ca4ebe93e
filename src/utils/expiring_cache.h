// The one expiring cache: values kept for a lifetime on a monotonic clock, with the freshness
// rule every cache of the program uses.
//
//   ExpiringCache<std::string, Answer> cache(Edge::Closed);
//   cache.put("plans", answer, 60s);
//   std::optional<Answer> a = cache.get_fresh("plans");     // none once older than 60 s
//   cache.visit("plans", true, [](const auto& entry, bool stale) { ... });   // any age
//
// Whether an entry exactly as old as its lifetime is still fresh differs between callers, so each
// cache names its edge. clear() also moves the generation on: work that started before a clear
// takes generation() first and stores with put(..., generation), which stores only while no
// clear came in between, so it cannot bring back what the clear removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace corvessa::utils::expiring {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using Clock = std::function<TimePoint()>;

enum class Edge : std::uint8_t {
    Open,    // fresh while age < lifetime
    Closed,  // fresh while age <= lifetime
};

// The freshness rule. A stamp in the future counts as age zero.
inline bool fresh(TimePoint stored_at, TimePoint now, Duration lifetime, Edge edge) {
    const Duration age = now > stored_at ? now - stored_at : Duration::zero();
    return edge == Edge::Open ? age < lifetime : age <= lifetime;
}

template <class K, class V, class Hash = std::hash<K>>
class ExpiringCache {
public:
    struct Entry {
        V value;
        TimePoint stored_at;
        Duration lifetime;
    };

    explicit ExpiringCache(Edge edge, Clock clock = {}) : edge_(edge), clock_(std::move(clock)) {}

    // The clock entries are stamped and aged with; empty restores the steady clock.
    void set_clock(Clock clock) {
        std::lock_guard lock(clock_mutex_);
        clock_ = std::move(clock);
    }
    TimePoint now() const {
        std::lock_guard lock(clock_mutex_);
        return clock_ ? clock_() : std::chrono::steady_clock::now();
    }

    // Stores the value stamped `at` (now by default). With a generation, stores only while it is
    // still the current one; true when stored.
    bool put(K key, V value, Duration lifetime, std::optional<std::uint64_t> generation = std::nullopt,
             std::optional<TimePoint> at = std::nullopt) {
        const TimePoint stamp = at ? *at : now();
        std::unique_lock lock(mutex_);
        if (generation && *generation != generation_) return false;
        entries_.insert_or_assign(std::move(key), Entry{std::move(value), stamp, lifetime});
        return true;
    }

    // Runs f(entry, stale) under the read lock when the key is present and, unless `any_age`,
    // fresh; true when f ran.
    template <class F>
    bool visit(const K& key, bool any_age, F&& f) const {
        const TimePoint t = now();
        std::shared_lock lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return false;
        const bool stale = !fresh(it->second.stored_at, t, it->second.lifetime, edge_);
        if (stale && !any_age) return false;
        f(it->second, stale);
        return true;
    }

    std::optional<V> get_fresh(const K& key) const {
        std::optional<V> out;
        visit(key, false, [&](const Entry& e, bool) { out = e.value; });
        return out;
    }
    std::optional<Entry> get_any(const K& key) const {
        std::optional<Entry> out;
        visit(key, true, [&](const Entry& e, bool) { out = e; });
        return out;
    }

    bool erase(const K& key) {
        std::unique_lock lock(mutex_);
        return entries_.erase(key) > 0;
    }
    // Removes every entry and moves the generation on; returns how many there were.
    std::size_t clear() {
        std::unique_lock lock(mutex_);
        const std::size_t n = entries_.size();
        entries_.clear();
        ++generation_;
        return n;
    }
    std::uint64_t generation() const {
        std::shared_lock lock(mutex_);
        return generation_;
    }
    std::size_t size() const {
        std::shared_lock lock(mutex_);
        return entries_.size();
    }
    bool contains(const K& key) const {
        std::shared_lock lock(mutex_);
        return entries_.count(key) > 0;
    }

private:
    const Edge edge_;
    mutable std::mutex clock_mutex_;
    Clock clock_;  // guarded by clock_mutex_
    mutable std::shared_mutex mutex_;
    std::unordered_map<K, Entry, Hash> entries_;  // guarded by mutex_
    std::uint64_t generation_ = 0;                // guarded by mutex_
};

}  // namespace corvessa::utils::expiring
