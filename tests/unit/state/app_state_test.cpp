/*
 * Checks the starting values of AppState and that its parts can be used side by side: one part is
 * written inside another's read callback, and four threads read a flag while the main thread keeps
 * setting it.
 */
#include "state/app_state.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using corvessa::state::AppState;

TEST(AppStateTest, InitialValues) {
    AppState state;
    const auto ui = state.ui_defaults.get();
    EXPECT_EQ(ui.version, "2.5.1");
    EXPECT_EQ(ui.language, "zh-CN");
    EXPECT_EQ(ui.theme, "system");
    EXPECT_EQ(ui.accent_color, "#6366f1");
    EXPECT_FALSE(ui.auto_launch);
    const auto t = state.traffic_stats.get();
    EXPECT_EQ(t.upload + t.download + t.upload_speed + t.download_speed, 0u);
    EXPECT_FALSE(state.is_connected.get());
    EXPECT_EQ(state.browser_manager, nullptr);
}

TEST(AppStateTest, PartsAreLockedIndependently) {
    AppState state;
    // A writer of one part while readers hold another: no part waits for a different one.
    state.traffic_stats.read([&](const auto&) {
        state.is_connected.set(true);
        EXPECT_TRUE(state.is_connected.get());
    });
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            for (int k = 0; k < 1000; ++k) (void)state.is_connected.get();
        });
    }
    // The last pass has k = 999, which is odd, so the flag must end as false.
    for (int k = 0; k < 1000; ++k) state.is_connected.set(k % 2 == 0);
    for (auto& r : readers) r.join();
    EXPECT_FALSE(state.is_connected.get());
}

}  // namespace
