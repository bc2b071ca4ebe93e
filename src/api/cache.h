// The in-memory response cache of panel answers and the user-info refresh task.
//
// Values are stored as the JSON text their record writer produces and read back on every hit:
//   API_CACHE().set(CacheKey::user_info(), user);
//   std::optional<User> u = API_CACHE().get<User>(CacheKey::user_info());          // fresh only
//   auto s = API_CACHE().get_stale<std::vector<Notice>>(key);   // {value, stale} of any age
//
// The epoch: clear() (logout, rejected token, invalidate_cache "all") bumps it. Work that
// started before a clear must not store or announce the previous user's data, so background
// fetches take epoch() before they ask the panel and store with set_if_epoch(), which stores
// only while the epoch is unchanged; they emit their event only when it stored.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "models/v2board/record.h"
#include "utils/background_loop.h"
#include "utils/error.h"
#include "utils/expiring_cache.h"

namespace corvessa::api::cache {

class CacheKey {
public:
    // Declaration order is fixed: it indexes the lifetime and text-key tables.
    enum class Kind : std::uint8_t {
        Plans,
        PaymentMethods,
        Notices,
        TrafficLog,
        UserInfo,
        InviteInfo,
        Orders,
        Custom
    };

    explicit CacheKey(Kind kind, std::string custom = {});
    static CacheKey plans() { return CacheKey(Kind::Plans); }
    static CacheKey payment_methods() { return CacheKey(Kind::PaymentMethods); }
    static CacheKey notices() { return CacheKey(Kind::Notices); }
    static CacheKey traffic_log() { return CacheKey(Kind::TrafficLog); }
    static CacheKey user_info() { return CacheKey(Kind::UserInfo); }
    static CacheKey invite_info() { return CacheKey(Kind::InviteInfo); }
    static CacheKey orders() { return CacheKey(Kind::Orders); }
    static CacheKey custom(std::string text) { return CacheKey(Kind::Custom, std::move(text)); }

    // The seven text keys of the variants but Custom ("plans", ..., "orders"); none otherwise.
    static std::optional<CacheKey> from_text(std::string_view text);

    Kind kind() const { return kind_; }
    const std::string& custom_text() const { return custom_; }
    std::string_view as_str() const;   // "plans", ..., "custom"
    std::chrono::seconds ttl() const;  // 60 / 300 by variant
    std::string log_form() const;      // "Plans", ..., Custom("text")

    bool operator==(const CacheKey& o) const { return kind_ == o.kind_ && custom_ == o.custom_; }

private:
    Kind kind_;
    std::string custom_;  // Custom only
};

struct CacheKeyHash {
    std::size_t operator()(const CacheKey& k) const;
};

using Clock = utils::expiring::Clock;

class ApiCacheManager {
public:
    explicit ApiCacheManager(Clock clock = {});  // steady_clock::now by default

    // The value while it is fresh (age <= ttl); none when absent, stale or unreadable.
    template <class T>
    std::optional<T> get(const CacheKey& key) const {
        std::optional<T> out;
        lookup(key, false, [&](std::string_view text) -> std::optional<std::string> {
            auto r = models::v2board::record::read_text<T>(text);
            if (!r) return r.error().text();
            out = std::move(*r);
            return std::nullopt;
        });
        return out;
    }

    // The value of any age with its stale flag; none when absent or unreadable.
    template <class T>
    std::optional<std::pair<T, bool>> get_stale(const CacheKey& key) const {
        std::optional<std::pair<T, bool>> out;
        bool stale = false;
        lookup(
            key, true,
            [&](std::string_view text) -> std::optional<std::string> {
                auto r = models::v2board::record::read_text<T>(text);
                if (!r) return r.error().text();
                out.emplace(std::move(*r), false);
                return std::nullopt;
            },
            &stale);
        if (out) out->second = stale;
        return out;
    }

    template <class T>
    void set(CacheKey key, const T& value) {
        store(std::move(key), write(value), std::nullopt);
    }
    // Stores only while epoch() still equals `epoch`; true when stored.
    template <class T>
    bool set_if_epoch(CacheKey key, const T& value, std::uint64_t epoch) {
        return store(std::move(key), write(value), epoch);
    }

    void invalidate(const CacheKey& key);
    void clear();  // every entry, and the epoch moves on; refresh marks stay
    std::uint64_t epoch() const;

    bool try_lock_refresh(const CacheKey& key);
    void unlock_refresh(const CacheKey& key);

    // For tests and diagnostics.
    std::size_t size() const;
    bool contains(const CacheKey& key) const;
    void set_clock(Clock clock);

private:
    template <class T>
    static std::optional<std::string> write(const T& value) {
        try {
            return models::v2board::record::write_value(value).dump();  // strict: fails on bad UTF-8
        } catch (const std::exception& e) {
            write_error_ = e.what();
            return std::nullopt;
        }
    }
    // Runs `read` on the entry's text under the read lock; it returns a reading error or none.
    void lookup(const CacheKey& key, bool any_age,
                const std::function<std::optional<std::string>(std::string_view)>& read,
                bool* stale = nullptr) const;
    bool store(CacheKey key, std::optional<std::string> text, std::optional<std::uint64_t> epoch);

    static thread_local std::string write_error_;

    // Entries are fresh while their age is at most their key's lifetime; the cache's generation
    // is the epoch.
    utils::expiring::ExpiringCache<CacheKey, std::string, CacheKeyHash> cache_;
    mutable std::shared_mutex refreshing_mutex_;
    std::unordered_set<CacheKey, CacheKeyHash> refreshing_;  // guarded by refreshing_mutex_
};

// The process-wide cache, created on first use.
ApiCacheManager& API_CACHE();

// --- the user-info refresh task ---

// One refresh: none on success, else the error text.
using RefreshStep = std::function<std::optional<std::string>()>;

inline constexpr std::chrono::seconds kRefreshPeriod{60};

// The running flag is what start, stop and get_user_refresh_status share. A start asks any
// earlier loop to stop, so a stop followed by a start never leaves two loops; stop() wakes a
// waiting loop at once.
class RefreshTask {
public:
    explicit RefreshTask(std::chrono::milliseconds period = kRefreshPeriod);

    // Starts the loop unless one runs ("[UserRefresh] Already running, skip start"). The first
    // refresh comes one period after the start; each removes the cached user, then runs `step`.
    void start(RefreshStep step, ApiCacheManager* cache = nullptr);  // cache: API_CACHE() if null
    void stop();  // "[UserRefresh] Stop signal sent"; never waits for the loop
    bool is_running() const { return running_.load(); }

    void set_period(std::chrono::milliseconds period);
    // Loops currently alive (tests: a stop followed by a start leaves at most one).
    int live_loops() const { return loop_.alive(); }

private:
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;          // orders start against stop
    std::chrono::milliseconds period_;  // guarded by mutex_
    utils::background_loop::BackgroundLoop loop_;
};

RefreshTask& REFRESH_TASK();
void start_user_info_refresh_task(RefreshStep step);
void stop_refresh_task();

}  // namespace corvessa::api::cache
