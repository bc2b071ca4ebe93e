// The background-loop primitive against real threads: a stop wakes a long wait at once, a new
// start does not wait for a cycle under way, and a body may stop its own loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <semaphore>

#include "utils/background_loop.h"

namespace corvessa::utils::background_loop {
namespace {

using namespace std::chrono_literals;

// Generous bounds: they only tell a hang from an answer, they do not measure speed.
constexpr auto kHang = 30s;

template <class F>
bool finishes(F&& f) {
    auto done = std::async(std::launch::async, std::forward<F>(f));
    return done.wait_for(kHang) == std::future_status::ready;
}

TEST(BackgroundLoop, StopWakesAWaitOfAnHourAndJoinsTheBody) {
    BackgroundLoop loop;
    std::atomic<bool> saw_stop{false};
    std::latch waiting(1);
    ASSERT_TRUE(loop.start([&](std::stop_token st) {
        waiting.count_down();
        saw_stop = stopped_within(st, 1h);
    }));
    waiting.wait();
    EXPECT_EQ(loop.alive(), 1);
    ASSERT_TRUE(finishes([&] { loop.stop(); }));
    EXPECT_TRUE(saw_stop.load());
    EXPECT_EQ(loop.alive(), 0);  // stop() returned after the body did
}

TEST(BackgroundLoop, WaitsEndByTimeOrAtOnceOnceStopped) {
    // GCC 12 at -Og takes std::stop_source's constructor, which hands *this to its state, for a
    // read of an uninitialised object; a source owned through a pointer is not inlined that way.
    const auto owned = std::make_unique<std::stop_source>();
    std::stop_source& source = *owned;
    EXPECT_FALSE(stopped_within(source.get_token(), 10ms));
    EXPECT_FALSE(stopped_until(source.get_token(), std::chrono::steady_clock::now() - 1s));
    source.request_stop();
    ASSERT_TRUE(finishes([&] { EXPECT_TRUE(stopped_within(source.get_token(), 1h)); }));
}

TEST(BackgroundLoop, ANewStartDoesNotWaitForACycleUnderWay) {
    BackgroundLoop loop;
    std::binary_semaphore release(0);
    std::latch in_cycle(1);
    std::atomic<bool> first_saw_stop{false};
    ASSERT_TRUE(loop.start([&](std::stop_token st) {
        in_cycle.count_down();
        release.acquire();  // a slow cycle that does not look at the token
        first_saw_stop = st.stop_requested();
    }));
    in_cycle.wait();
    std::atomic<int> second_cycles{0};
    ASSERT_TRUE(finishes([&] {
        EXPECT_TRUE(loop.start([&](std::stop_token st) {
            while (!stopped_within(st, 1ms)) ++second_cycles;
        }));
    }));
    EXPECT_EQ(loop.alive(), 2);  // the replaced body still finishes its cycle
    release.release();
    ASSERT_TRUE(finishes([&] {
        while (loop.alive() != 1) std::this_thread::sleep_for(1ms);
    }));
    EXPECT_TRUE(first_saw_stop.load());
    EXPECT_FALSE(loop.wait_ended(0ms));
    loop.request_stop();
    EXPECT_TRUE(loop.wait_ended(kHang));
}

TEST(BackgroundLoop, ABodyThatStopsItsOwnLoopEndsAndIsJoinedLater) {
    std::atomic<int> ran{0};
    ASSERT_TRUE(finishes([&] {
        BackgroundLoop loop;
        ASSERT_TRUE(loop.start([&](std::stop_token st) {
            loop.stop();  // must neither deadlock nor throw
            ran = st.stop_requested() ? 1 : 2;
        }));
        ASSERT_TRUE(loop.wait_ended(kHang));
    }));  // the destructor joins the body
    EXPECT_EQ(ran.load(), 1);
}

TEST(BackgroundLoop, AnEscapingErrorEndsOnlyTheBody) {
    BackgroundLoop loop;
    ASSERT_TRUE(loop.start([](std::stop_token) { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(loop.wait_ended(kHang));
    std::atomic<bool> second{false};
    ASSERT_TRUE(loop.start([&](std::stop_token) { second = true; }));
    ASSERT_TRUE(loop.wait_ended(kHang));
    EXPECT_TRUE(second.load());
}

}  // namespace
}  // namespace corvessa::utils::background_loop
