// The response cache (freshness on an injected monotonic clock, stale reads, the refresh marks,
// the epoch that a clear moves on) and the user-info refresh loop with a short period.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/cache.h"
#include "models/v2board/notice.h"
#include "models/v2board/stat.h"
#include "models/v2board/user.h"
#include "unit/api/v2board_test_support.h"
#include "unit/system/system_test_support.h"

namespace {

using namespace corvessa;
using namespace std::chrono_literals;
using api::cache::ApiCacheManager;
using api::cache::CacheKey;
using models::v2board::notice::Notice;
using models::v2board::stat::TrafficLog;
using models::v2board::user::User;
using v2board_testing::eventually;
using v2board_testing::ManualClock;

// The email serves as a mark to tell which stored user came back.
User user_named(const char* email) {
    User u;
    u.email = email;
    return u;
}

TEST(V2boardCacheKeys, TextKeysLifetimesAndLogForms) {
    // Each row gives the key, its text and its lifetime in seconds.
    const std::pair<CacheKey, std::pair<const char*, int>> table[] = {
        {CacheKey::plans(), {"plans", 60}},         {CacheKey::payment_methods(), {"payment_methods", 300}},
        {CacheKey::notices(), {"notices", 300}},    {CacheKey::traffic_log(), {"traffic_log", 300}},
        {CacheKey::user_info(), {"user_info", 60}}, {CacheKey::invite_info(), {"invite_info", 300}},
        {CacheKey::orders(), {"orders", 60}},       {CacheKey::custom("x"), {"custom", 60}},
    };
    for (const auto& [key, want] : table) {
        EXPECT_EQ(key.as_str(), want.first);
        EXPECT_EQ(key.ttl().count(), want.second);
        // The text "custom" does not contain the name, so a custom key cannot be rebuilt from it,
        // as the check after the loop confirms.
        if (key.kind() != CacheKey::Kind::Custom) {
            EXPECT_EQ(CacheKey::from_text(want.first), key);
        }
    }
    EXPECT_EQ(CacheKey::from_text("custom"), std::nullopt);
    EXPECT_EQ(CacheKey::from_text("ALL"), std::nullopt);
    EXPECT_EQ(CacheKey::payment_methods().log_form(), "PaymentMethods");
    EXPECT_EQ(CacheKey::custom("a\"b").log_form(), "Custom(\"a\\\"b\")");
    // Custom keys share one text and one lifetime, so equality has to include the name or
    // different entries would overwrite each other.
    EXPECT_FALSE(CacheKey::custom("a") == CacheKey::custom("b"));
}

TEST(V2boardCache, FreshUntilExactlyTheLifetimeThenStale) {
    ManualClock clock;
    ApiCacheManager cache(clock.fn());
    cache.set(CacheKey::user_info(), user_named("a"));
    // The age now equals the lifetime of 60 seconds, which still counts as fresh.
    clock.advance(60s);
    ASSERT_TRUE(cache.get<User>(CacheKey::user_info()).has_value());
    auto at_ttl = cache.get_stale<User>(CacheKey::user_info());
    ASSERT_TRUE(at_ttl.has_value());
    // The second member of the pair is the stale flag.
    EXPECT_FALSE(at_ttl->second);

    // One nanosecond past the lifetime, `get` treats the entry as absent, while `get_stale` still
    // returns it with the flag set.
    clock.advance(1ns);
    EXPECT_FALSE(cache.get<User>(CacheKey::user_info()).has_value());
    auto stale = cache.get_stale<User>(CacheKey::user_info());
    ASSERT_TRUE(stale.has_value());
    EXPECT_TRUE(stale->second);
    EXPECT_EQ(stale->first.email, "a");
    EXPECT_TRUE(cache.contains(CacheKey::user_info()));  // stale entries stay

    // A new set replaces the entry and renews its age.
    cache.set(CacheKey::user_info(), user_named("b"));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.get<User>(CacheKey::user_info())->email, "b");

    // Lifetimes come from the key: a traffic log 61 s old is still fresh.
    cache.set(CacheKey::traffic_log(), std::vector<TrafficLog>{});
    // The user "b" and the traffic log were stored at the same clock reading. After 61 seconds
    // only the user, with its 60-second lifetime, has expired.
    clock.advance(61s);
    EXPECT_TRUE(cache.get<std::vector<TrafficLog>>(CacheKey::traffic_log()).has_value());
    EXPECT_FALSE(cache.get<User>(CacheKey::user_info()).has_value());

    // A clock reading before the store counts as age zero.
    cache.set(CacheKey::orders(), std::vector<TrafficLog>{});
    // The clock now reads an hour before the store. Without the floor at zero the age would be
    // negative.
    clock.advance(-1h);
    auto back = cache.get_stale<std::vector<TrafficLog>>(CacheKey::orders());
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->second);
}

TEST(V2boardCache, UnreadableEntriesAreAbsentAndLogged) {
    system_test::LogCapture logs;
    ApiCacheManager cache;
    // The cache does not tie a key to a type, so a user can be stored where a list of notices
    // belongs. The mismatch shows only when the entry is read.
    cache.set(CacheKey::notices(), user_named("not a notice list"));
    EXPECT_FALSE(cache.get<std::vector<Notice>>(CacheKey::notices()).has_value());
    EXPECT_FALSE(cache.get_stale<std::vector<Notice>>(CacheKey::notices()).has_value());
    // A failed read leaves the entry in place. It goes only when replaced, invalidated or cleared.
    EXPECT_TRUE(cache.contains(CacheKey::notices()));
    long warnings = 0;
    for (const auto& m : logs.messages())
        warnings += m.rfind("[Cache] Deserialize error for Notices: ", 0) == 0;
    EXPECT_EQ(warnings, 1);  // get only; get_stale says nothing

    cache.invalidate(CacheKey::plans());  // absent: no line
    cache.invalidate(CacheKey::notices());
    cache.clear();
    cache.clear();
    EXPECT_FALSE(logs.has("[Cache] INVALIDATE Plans"));
    EXPECT_TRUE(logs.has("[Cache] INVALIDATE Notices"));
    // The notices were already invalidated, so both clears find nothing, yet each still writes its
    // line.
    EXPECT_EQ(logs.count("[Cache] CLEAR all (0 entries)"), 2);
    EXPECT_TRUE(logs.has("[Cache] SET Notices (ttl: 300s)"));
}

TEST(V2boardCache, RefreshMarksAndTheEpoch) {
    ApiCacheManager cache;
    // A mark is held for one key: a second attempt on it fails until `unlock_refresh`, while
    // another key can be taken meanwhile.
    EXPECT_TRUE(cache.try_lock_refresh(CacheKey::plans()));
    EXPECT_FALSE(cache.try_lock_refresh(CacheKey::plans()));
    EXPECT_TRUE(cache.try_lock_refresh(CacheKey::orders()));
    cache.set(CacheKey::plans(), user_named("x"));
    // Stands for work that notes the epoch before it starts. The clear below moves the epoch on,
    // so a result that arrives with the old value is turned away and cannot bring back cleared
    // data.
    const auto epoch = cache.epoch();
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    // Clearing does not end the work in progress, so its mark stays until the holder releases it.
    EXPECT_FALSE(cache.try_lock_refresh(CacheKey::plans()));  // marks survive a clear
    cache.unlock_refresh(CacheKey::plans());
    EXPECT_TRUE(cache.try_lock_refresh(CacheKey::plans()));

    // Work begun before the clear does not store; work begun after it does.
    EXPECT_FALSE(cache.set_if_epoch(CacheKey::user_info(), user_named("old"), epoch));
    EXPECT_FALSE(cache.contains(CacheKey::user_info()));
    EXPECT_TRUE(cache.set_if_epoch(CacheKey::user_info(), user_named("new"), cache.epoch()));

    // Of many concurrent takers exactly one holds the mark.
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { winners += cache.try_lock_refresh(CacheKey::traffic_log()) ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
}

TEST(V2boardRefreshTask, RefreshesEveryPeriodAfterTheFirstAndStopsAtOnce) {
    system_test::LogCapture logs;
    api::cache::RefreshTask task(100ms);
    ApiCacheManager cache;
    cache.set(CacheKey::user_info(), user_named("a"));
    std::atomic<int> steps{0};
    // Starts as true, so the false checked at the end can only have been written by a step.
    std::atomic<bool> cached_during_step{true};
    const auto started = std::chrono::steady_clock::now();
    std::atomic<long long> first_ms{-1};
    task.start(
        [&]() -> std::optional<std::string> {
            // Only the first step records its time, measured from just before the start.
            if (steps == 0)
                first_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
            cached_during_step = cache.contains(CacheKey::user_info());
            ++steps;
            // The second step reports a failure. The wait for a third step then shows that an
            // error is logged and does not end the loop.
            return steps == 2 ? std::optional<std::string>("boom") : std::nullopt;
        },
        &cache);
    EXPECT_TRUE(task.is_running());
    task.start([] { return std::optional<std::string>(); }, &cache);  // second start: skipped
    // Two seconds would do for three periods of 100 ms; the larger limit allows for a busy
    // machine.
    ASSERT_TRUE(eventually([&] { return steps >= 3; }, 5s));
    // Allows 10 ms less than the full period as tolerance for timing.
    EXPECT_GE(first_ms.load(), 90);           // the first refresh waits one period
    EXPECT_FALSE(cached_during_step.load());  // the cached user is dropped before each step
    EXPECT_EQ(task.live_loops(), 1);

    // `is_running` turns false at once, but the loop's own end follows a little later, hence the
    // wait on `live_loops`.
    task.stop();
    EXPECT_FALSE(task.is_running());
    // Must come before the test returns, because the loop works with `cache` and with locals
    // captured by reference.
    ASSERT_TRUE(eventually([&] { return task.live_loops() == 0; }, 2s));
    EXPECT_TRUE(logs.has("[UserRefresh] Already running, skip start"));
    EXPECT_TRUE(logs.has("[RefreshTask] Failed to refresh user info: boom"));
    EXPECT_TRUE(logs.has("[UserRefresh] User info refresh task stopped"));
    EXPECT_TRUE(logs.has("[UserRefresh] Starting user info refresh task (interval: 100ms)"));
}

TEST(V2boardRefreshTask, StopThenStartLeavesOneLoop) {
    api::cache::RefreshTask task(std::chrono::milliseconds(60'000));
    ApiCacheManager cache;
    std::atomic<int> steps{0};
    auto step = [&]() -> std::optional<std::string> {
        ++steps;
        return std::nullopt;
    };
    // A long period: without the binding of each loop to its start, the old one would sleep on.
    task.start(step, &cache);
    task.stop();
    task.start(step, &cache);
    // With a period of 60 seconds, the old loop can be gone within two seconds only if the stop
    // wakes it.
    ASSERT_TRUE(eventually([&] { return task.live_loops() == 1; }, 2s));
    EXPECT_EQ(steps.load(), 0);  // a start followed by a stop never refreshes

    // Same with a short period: only the newest loop refreshes.
    task.stop();
    ASSERT_TRUE(eventually([&] { return task.live_loops() == 0; }, 2s));
    // Set while no loop is alive, so the starts that follow all run with the short period.
    task.set_period(50ms);
    // Five quick pairs of start and stop try to leave old loops behind that might mistake the
    // final start for their own.
    for (int i = 0; i < 5; ++i) {
        task.start(step, &cache);
        task.stop();
    }
    task.start(step, &cache);
    // Asks for both at once: one loop left, and that loop doing its work.
    ASSERT_TRUE(eventually([&] { return task.live_loops() == 1 && steps.load() >= 2; }, 5s));
    // Four periods of 50 ms, enough for a leftover loop to show itself before the count is checked
    // again.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(task.live_loops(), 1);
    task.stop();
    // As in the test above, the loop must be gone before `cache` and `steps` are destroyed.
    ASSERT_TRUE(eventually([&] { return task.live_loops() == 0; }, 2s));
}

}  // namespace
