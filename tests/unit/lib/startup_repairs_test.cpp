// The start-up repairs run behind the set-up, in the order they were registered, and whatever
// changes what they repair can wait for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/startup.h"

namespace corvessa::lib {
namespace {

using namespace std::chrono_literals;

TEST(StartupRepairs, RunInOrderBehindTheCallerAndCanBeAwaited) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mu;
    std::vector<int> order;
    std::atomic<std::thread::id> ran_on{};
    register_startup_repair([&] {
        ran_on = std::this_thread::get_id();
        released.wait();
        std::lock_guard lock(mu);
        order.push_back(1);
    });
    register_startup_repair([&] {
        std::lock_guard lock(mu);
        order.push_back(2);
    });

    // A repair that takes its time (a helper program) does not hold up the caller.
    auto started = std::async(std::launch::async, [] { run_startup_repairs(); });
    const bool returned = started.wait_for(5s) == std::future_status::ready;
    if (!returned) release.set_value();
    ASSERT_TRUE(returned) << "run_startup_repairs waited for the repairs";

    auto waiter = std::async(std::launch::async, [] { wait_for_startup_repairs(); });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout) << "the wait returned before the repairs ended";
    release.set_value();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_NE(ran_on.load(), std::this_thread::get_id());
    std::lock_guard lock(mu);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // Nothing under way: the wait returns at once.
    wait_for_startup_repairs();
}

}  // namespace
}  // namespace corvessa::lib
