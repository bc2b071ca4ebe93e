/*
 * Keeps panel answers as JSON text with a lifetime per kind of key, and on a timer drops the user
 * info and runs the caller's refresh step. The get and set templates go through lookup() and
 * store(), which wrap an ExpiringCache whose generation serves as the epoch. The refresh loop
 * works on its own copy of the period, while RefreshTask's mutex and running flag order start
 * against stop.
 */
#include "api/cache.h"

#include <fmt/format.h>

#include "utils/logger.h"
#include "utils/quoted.h"

namespace corvessa::api::cache {

namespace {

using Kind = CacheKey::Kind;
// Must equal the number of Kind values, with Custom last. A row missing from a table below would
// still compile and read as zero or empty.
constexpr std::size_t kKinds = 8;

constexpr std::array<std::string_view, kKinds> kTextKeys = {
    "plans", "payment_methods", "notices", "traffic_log", "user_info", "invite_info", "orders", "custom"};
constexpr std::array<std::string_view, kKinds> kLogNames = {
    "Plans", "PaymentMethods", "Notices", "TrafficLog", "UserInfo", "InviteInfo", "Orders", "Custom"};
constexpr std::array<int, kKinds> kLifetimes = {60, 300, 300, 300, 60, 300, 60, 60};

std::size_t idx(Kind k) {
    return static_cast<std::size_t>(k);
}

}  // namespace

// write() leaves its message here and store() reads it on the same thread, so failures on two
// threads do not mix.
thread_local std::string ApiCacheManager::write_error_;

// Text given with another kind is dropped, so that keys of one fixed kind stay equal.
CacheKey::CacheKey(Kind kind, std::string custom)
    : kind_(kind), custom_(kind == Kind::Custom ? std::move(custom) : "") {}

std::optional<CacheKey> CacheKey::from_text(std::string_view text) {
    // The bound stops before the last index, so i runs from 0 to 6 and "custom" gives none.
    for (std::size_t i = 0; i + 1 < kKinds; ++i)
        if (kTextKeys[i] == text) return CacheKey(static_cast<Kind>(i));
    return std::nullopt;
}

std::string_view CacheKey::as_str() const {
    return kTextKeys[idx(kind_)];
}

std::chrono::seconds CacheKey::ttl() const {
    return std::chrono::seconds(kLifetimes[idx(kind_)]);
}

std::string CacheKey::log_form() const {
    if (kind_ == Kind::Custom) return fmt::format("Custom({})", utils::quoted(custom_));
    return std::string(kLogNames[idx(kind_)]);
}

std::size_t CacheKeyHash::operator()(const CacheKey& k) const {
    return std::hash<std::string>()(k.custom_text()) * 31 + static_cast<std::size_t>(k.kind());
}

ApiCacheManager::ApiCacheManager(Clock clock) : cache_(utils::expiring::Edge::Closed, std::move(clock)) {}

void ApiCacheManager::set_clock(Clock clock) {
    cache_.set_clock(std::move(clock));
}

// The fresh-only mode warns about text that cannot be read, while the any-age mode stays quiet. In
// both cases the entry is kept, and `stale` is written only after a successful read.
void ApiCacheManager::lookup(const CacheKey& key, bool any_age,
                             const std::function<std::optional<std::string>(std::string_view)>& read,
                             bool* stale) const {
    cache_.visit(key, any_age, [&](const auto& entry, bool is_stale) {
        if (auto err = read(entry.value)) {
            if (!any_age) CLOG_WARN("[Cache] Deserialize error for {}: {}", key.log_form(), *err);
            return;
        }
        if (any_age) {
            if (stale) *stale = is_stale;
            CLOG_DEBUG("[Cache] GET_STALE {} (stale: {})", key.log_form(), is_stale);
        } else {
            CLOG_DEBUG("[Cache] HIT {}", key.log_form());
        }
    });
}

bool ApiCacheManager::store(CacheKey key, std::optional<std::string> text,
                            std::optional<std::uint64_t> epoch) {
    if (!text) {
        CLOG_WARN("[Cache] Serialize error for {}: {}", key.log_form(), write_error_);
        return false;
    }
    // The lifetime and the log text are taken before `key` is moved into put().
    const auto ttl = key.ttl();
    const std::string log_key = key.log_form();
    if (!cache_.put(std::move(key), std::move(*text), ttl, epoch)) return false;
    CLOG_DEBUG("[Cache] SET {} (ttl: {}s)", log_key, ttl.count());
    return true;
}

void ApiCacheManager::invalidate(const CacheKey& key) {
    if (cache_.erase(key)) CLOG_DEBUG("[Cache] INVALIDATE {}", key.log_form());
}

void ApiCacheManager::clear() {
    const std::size_t n = cache_.clear();
    CLOG_INFO("[Cache] CLEAR all ({} entries)", n);
}

std::uint64_t ApiCacheManager::epoch() const {
    return cache_.generation();
}

// Marks the key without waiting for another refresher: the first caller gets true, later ones
// false until unlock_refresh(). A caller that got true has to unlock on its failure paths too, or
// the key stays marked, even through clear().
bool ApiCacheManager::try_lock_refresh(const CacheKey& key) {
    std::unique_lock lock(refreshing_mutex_);
    return refreshing_.insert(key).second;
}

void ApiCacheManager::unlock_refresh(const CacheKey& key) {
    std::unique_lock lock(refreshing_mutex_);
    refreshing_.erase(key);
}

std::size_t ApiCacheManager::size() const {
    return cache_.size();
}

bool ApiCacheManager::contains(const CacheKey& key) const {
    return cache_.contains(key);
}

ApiCacheManager& API_CACHE() {
    static ApiCacheManager* cache = new ApiCacheManager();  // lives until exit
    return *cache;
}

// --- refresh task ---

RefreshTask::RefreshTask(std::chrono::milliseconds period) : period_(period) {}

// Takes effect at the next start; a running loop keeps the period it was given.
void RefreshTask::set_period(std::chrono::milliseconds period) {
    std::lock_guard lock(mutex_);
    period_ = period;
}

namespace {

void refresh_loop(std::stop_token st, std::chrono::milliseconds period, const RefreshStep& step,
                  ApiCacheManager* cache) {
    const auto started = std::chrono::steady_clock::now();
    // Ticks on a fixed schedule from the start; a tick that fell due during a slow refresh is
    // taken at once (none is skipped).
    for (std::int64_t tick = 1;; ++tick) {
        // With a period of 60 s, a refresh that starts at 60 s and takes 70 s ends at 130 s; the
        // tick due at 120 s then runs at once and, if that one is quick, the next waits until 180
        // s.
        if (utils::background_loop::stopped_until(st, started + period * tick)) break;
        CLOG_DEBUG("[RefreshTask] Refreshing user info...");
        // Removing the entry first means that a failed step does not bring the old user back; the
        // error is logged and the loop goes on.
        cache->invalidate(CacheKey::user_info());
        if (auto err = step()) CLOG_WARN("[RefreshTask] Failed to refresh user info: {}", *err);
    }
    CLOG_INFO("[UserRefresh] User info refresh task stopped");
}

}  // namespace

void RefreshTask::start(RefreshStep step, ApiCacheManager* cache) {
    std::lock_guard lock(mutex_);
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) {
        CLOG_WARN("[UserRefresh] Already running, skip start");
        return;
    }
    const auto period = period_;
    if (period % std::chrono::seconds(1) == std::chrono::milliseconds(0))
        CLOG_INFO("[UserRefresh] Starting user info refresh task (interval: {}s)",
                  std::chrono::duration_cast<std::chrono::seconds>(period).count());
    else
        CLOG_INFO("[UserRefresh] Starting user info refresh task (interval: {}ms)", period.count());
    // The loop keeps this raw pointer, so a cache passed in must outlive it.
    ApiCacheManager* c = cache ? cache : &API_CACHE();
    // An earlier loop that a stop has not ended yet is asked to stop by this start.
    if (!loop_.start(
            [period, step = std::move(step), c](std::stop_token st) { refresh_loop(st, period, step, c); })) {
        CLOG_WARN("[UserRefresh] Failed to start the refresh loop");
        // Resets the flag, or later starts would be skipped as already running.
        running_.store(false);
    }
}

void RefreshTask::stop() {
    {
        std::lock_guard lock(mutex_);
        // Cleared at once, so is_running() can be false while the loop is still inside a step, and
        // a new start is accepted.
        running_.store(false);
        loop_.request_stop();
    }
    CLOG_INFO("[UserRefresh] Stop signal sent");
}

RefreshTask& REFRESH_TASK() {
    static RefreshTask* task = new RefreshTask();  // lives until exit
    return *task;
}

void start_user_info_refresh_task(RefreshStep step) {
    REFRESH_TASK().start(std::move(step));
}

void stop_refresh_task() {
    REFRESH_TASK().stop();
}

}  // namespace corvessa::api::cache
