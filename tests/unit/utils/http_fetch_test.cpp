// The race/benchmark engine against the stand-in: who wins, what is cancelled, which groups run.
#include <gtest/gtest.h>

#include "../api/discovery_support.h"
#include "utils/http_fetch.h"

namespace corvessa::discovery_testing {
namespace {

using utils::http::Client;
using utils::http::FetchOptions;
using utils::http::Parser;

// Accepts bodies that start (after white space) with "ok", giving the rest as the value.
Parser<std::string> ok_parser() {
    return [](const std::string& body) -> std::optional<std::string> {
        const auto b = body.find_first_not_of(' ');
        if (b == std::string::npos || body.compare(b, 2, "ok") != 0) return std::nullopt;
        return body.substr(b + 2);
    };
}

class FetchTest : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        ASSERT_GT(standin.add_http_listener("s", 0), 0);
    }
    std::vector<std::string> urls(int n) {
        std::vector<std::string> out;
        for (int i = 1; i <= n; ++i) out.push_back(url("s", "/u" + std::to_string(i)));
        return out;
    }
    void answer(int i, Rule r) { standin.set_rule("s", "/u" + std::to_string(i), std::move(r)); }
    std::uint64_t requests(int i) { return standin.counter("s", "/u" + std::to_string(i)).requests; }
    std::uint64_t aborted(int i) { return standin.counter("s", "/u" + std::to_string(i)).aborted; }
};

TEST_F(FetchTest, RaceFirstSuccessWinsAndLosersAreCancelled) {
    answer(1, Rule{200, "ok-slow", "text/plain", 4000});
    answer(2, Rule{200, "ok-fast", "text/plain", 100});
    answer(3, Rule{200, "ok-slower", "text/plain", 4000});
    auto r = utils::http::fetch_fastest<std::string>(
        Client(), urls(3), FetchOptions{std::chrono::seconds(10), 3, false}, ok_parser());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->url, url("s", "/u2"));
    EXPECT_EQ(r->value, "-fast");
    // The two slow requests were started and then really dropped: the stand-in sees their
    // connections go away long before their answers were due.
    EXPECT_EQ(requests(1), 1u);
    EXPECT_EQ(requests(3), 1u);
    EXPECT_TRUE(
        eventually([&] { return aborted(1) == 1 && aborted(3) == 1; }, std::chrono::milliseconds(3000)));
}

TEST_F(FetchTest, RaceMovesToTheNextGroupOnlyWhenAGroupFailsAndNeverStartsLaterGroups) {
    answer(1, Rule{404, "ok-but-404", "text/plain", 0});
    answer(2, Rule{200, "ok-too-late", "text/plain", 2000});  // longer than the time-out
    answer(3, Rule{200, "rejected by the parser", "text/plain", 0});
    answer(4, Rule{500, "", "text/plain", 0});
    answer(5, Rule{200, "ok-five", "text/plain", 0});
    answer(6, Rule{200, "ok-six", "text/plain", 300});
    answer(7, Rule{200, "ok-seven", "text/plain", 0});
    auto r = utils::http::fetch_fastest<std::string>(
        Client(), urls(7), FetchOptions{std::chrono::milliseconds(700), 3, false}, ok_parser());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->value, "-five");
    // The whole first group was asked; in the second, the winner answered (its companions may
    // have been cancelled before the stand-in read them); the third never started.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(requests(i), 1u) << i;
    EXPECT_EQ(requests(5), 1u);
    EXPECT_EQ(requests(7), 0u) << "the third group must never start";
}

TEST_F(FetchTest, RedirectAndNotModifiedFailLikeAnyOtherStatus) {
    answer(1, Rule{301, "ok-moved", "text/plain", 0});
    answer(2, Rule{304, "", "text/plain", 0});
    auto r = utils::http::fetch_fastest<std::string>(
        Client(), urls(2), FetchOptions{std::chrono::seconds(5), 0, false}, ok_parser());
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(requests(1), 1u);
    EXPECT_EQ(requests(2), 1u);
}

TEST_F(FetchTest, BenchmarkTriesEveryUrlAndTheSmallestTimeWins) {
    answer(1, Rule{200, "ok-1", "text/plain", 900});
    answer(2, Rule{500, "ok-but-500", "text/plain", 0});
    answer(3, Rule{200, "ok-3", "text/plain", 500});
    answer(4, Rule{200, "ok-4", "text/plain", 100});  // second group, fastest overall
    answer(5, Rule{200, "nope", "text/plain", 0});    // rejected body: dropped
    const Client client;
    const auto groups = utils::http::engine::split_groups(urls(5), 3);
    auto all =
        utils::http::benchmark_fetch<std::string>(client, groups, std::chrono::seconds(5), ok_parser());
    ASSERT_EQ(all.size(), 3u);
    for (const auto& r : all) EXPECT_NE(r.url, url("s", "/u2"));

    auto best = utils::http::fetch_fastest<std::string>(
        client, urls(5), FetchOptions{std::chrono::seconds(5), 3, true}, ok_parser());
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->url, url("s", "/u4"));
    EXPECT_EQ(best->value, "-4");
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(requests(i), 2u) << i;
}

TEST_F(FetchTest, BenchmarkStopsWaitingForCandidatesThatCanNoLongerWin) {
    // A mirror that answers after 4 s (or never) must not hold the choice up: once a request has
    // run as long as the fastest answer so far took, it cannot win and is dropped, in its own
    // group and in later ones, while a later group can still beat the earlier best.
    answer(1, Rule{200, "ok-1", "text/plain", 4000});
    answer(2, Rule{200, "ok-2", "text/plain", 150});
    answer(3, Rule{500, "", "text/plain", 0});
    answer(4, Rule{200, "ok-4", "text/plain", 4000});
    answer(5, Rule{200, "ok-5", "text/plain", 20});
    auto best = utils::http::fetch_fastest<std::string>(
        Client(), urls(5), FetchOptions{std::chrono::seconds(5), 3, true}, ok_parser());
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->url, url("s", "/u5"));
    EXPECT_LT(best->elapsed_ms, 150u);
    // Every candidate was asked; the two slow ones were hung up on before their answers were due.
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(requests(i), 1u) << i;
    EXPECT_TRUE(
        eventually([&] { return aborted(1) == 1 && aborted(4) == 1; }, std::chrono::milliseconds(3000)));
}

TEST_F(FetchTest, NothingSucceedsOrNothingToFetch) {
    answer(1, Rule{404, "", "text/plain", 0});
    for (bool bench : {false, true}) {
        auto r = utils::http::fetch_fastest<std::string>(
            Client(), urls(1), FetchOptions{std::chrono::seconds(2), 0, bench}, ok_parser());
        EXPECT_FALSE(r.has_value());
        auto none = utils::http::fetch_fastest<std::string>(
            Client(), {}, FetchOptions{std::chrono::seconds(2), 0, bench}, ok_parser());
        EXPECT_FALSE(none.has_value());
    }
    EXPECT_EQ(standin.total_requests(), 2u);
}

TEST_F(FetchTest, ConcurrentFetchIsTheSameEngineWithoutAValue) {
    answer(1, Rule{200, "{}", "application/json", 0});
    answer(2, Rule{404, "{}", "application/json", 0});
    utils::http::ConcurrentFetchRequest req;
    req.timeout = std::chrono::seconds(2);
    req.group_size = 1;
    req.urls = {url("s", "/u2"), url("s", "/u1"), url("s", "/u3")};
    req.accept = [](const std::string& body) { return body == "{}"; };
    auto hit = utils::http::concurrent_fetch(req);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->url, url("s", "/u1"));
    EXPECT_EQ(requests(3), 0u);
}

TEST(FetchGroups, SplitTable) {
    struct Case {
        std::size_t n, group_size;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {{7, 0, {7}},    {7, 3, {3, 3, 1}}, {2, 5, {2}},
                          {5, 3, {3, 2}}, {0, 3, {}},        {3, 1, {1, 1, 1}}};
    for (const auto& c : cases) {
        std::vector<std::string> urls(c.n, "u");
        std::vector<std::size_t> sizes;
        for (const auto& g : utils::http::engine::split_groups(urls, c.group_size)) sizes.push_back(g.size());
        EXPECT_EQ(sizes, c.sizes) << c.n << "/" << c.group_size;
    }
}

}  // namespace
}  // namespace corvessa::discovery_testing
