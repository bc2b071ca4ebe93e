// The expiring cache on a clock the test moves: entries expire at their lifetime on the edge the
// cache names, stay readable at any age when asked, and a clear keeps older work from storing.
#include <gtest/gtest.h>

#include <string>

#include "utils/expiring_cache.h"

namespace corvessa::utils::expiring {
namespace {

using namespace std::chrono_literals;

TEST(ExpiringCache, EntriesExpireAtTheirLifetimeOnTheCachesEdge) {
    struct Case {
        Edge edge;
        Duration age;
        bool fresh;
    } const cases[] = {
        {Edge::Closed, 0s, true},   {Edge::Closed, 59s, true}, {Edge::Closed, 60s, true},
        {Edge::Closed, 61s, false}, {Edge::Open, 59s, true},   {Edge::Open, 60s, false},
        {Edge::Open, -5s, true},  // a stamp ahead of the clock counts as new
    };
    for (const auto& c : cases) {
        TimePoint now{};
        ExpiringCache<std::string, int> cache(c.edge, [&] { return now; });
        cache.put("k", 7, 60s);
        now += c.age;
        const auto label = ::testing::Message()
                           << (c.edge == Edge::Open ? "open " : "closed ") << c.age.count();
        EXPECT_EQ(cache.get_fresh("k").has_value(), c.fresh) << label;
        EXPECT_EQ(fresh(TimePoint{}, now, 60s, c.edge), c.fresh) << label;
        // At any age the value is still there, marked stale once expired.
        bool stale = c.fresh;
        EXPECT_TRUE(cache.visit("k", true, [&](const auto& e, bool s) {
            EXPECT_EQ(e.value, 7);
            stale = s;
        }));
        EXPECT_EQ(stale, !c.fresh) << label;
    }
}

TEST(ExpiringCache, EachEntryKeepsItsOwnLifetimeAndStamp) {
    TimePoint now{};
    ExpiringCache<std::string, std::string> cache(Edge::Closed, [&] { return now; });
    cache.put("short", "a", 60s);
    cache.put("long", "b", 300s);
    cache.put("old", "c", 300s, std::nullopt, now - 301s);  // stored with a stamp of its own
    now += 100s;
    EXPECT_FALSE(cache.get_fresh("short"));
    EXPECT_EQ(cache.get_fresh("long"), "b");
    EXPECT_FALSE(cache.get_fresh("old"));
    EXPECT_EQ(cache.get_any("old")->value, "c");
    EXPECT_FALSE(cache.get_any("missing"));
    EXPECT_TRUE(cache.erase("long"));
    EXPECT_FALSE(cache.erase("long"));
    EXPECT_EQ(cache.size(), 2u);
}

TEST(ExpiringCache, WorkStartedBeforeAClearDoesNotStore) {
    ExpiringCache<int, int> cache(Edge::Closed);
    const auto before = cache.generation();
    EXPECT_TRUE(cache.put(1, 1, 60s, before));
    EXPECT_EQ(cache.clear(), 1u);
    EXPECT_FALSE(cache.put(2, 2, 60s, before));  // started before the clear
    EXPECT_FALSE(cache.contains(2));
    EXPECT_TRUE(cache.put(3, 3, 60s, cache.generation()));
    EXPECT_TRUE(cache.put(4, 4, 60s));  // without a generation it always stores
    EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace corvessa::utils::expiring
