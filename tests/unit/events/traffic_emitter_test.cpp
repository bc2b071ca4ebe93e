// The traffic poller against the stand-in core: speeds from growing totals on a clock that moves
// half a second per sample, the controller the core really runs with (another port, a secret),
// zero events while the core is down, start/stop, configuration taking effect at the next start,
// the one-shot sample, and the address handed over by get_config_content.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "events_test_support.h"

namespace corvessa::events::traffic {
namespace {

using namespace events_test;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(TrafficSample, SpeedsFromTheGrowthSinceThePreviousSample) {
    const MonotonicTime t0{std::chrono::seconds(100)};
    struct Step {
        const char* what;
        std::chrono::nanoseconds after;  // since the previous sample
        std::uint64_t up, down;
        std::uint64_t up_speed, down_speed;
    };
    const Step steps[] = {
        {"first sample ever: no speed", 0s, 5000, 9000, 0, 0},
        {"half a second", 500ms, 6000, 9500, 2000, 1000},
        {"no time passed", 0s, 7000, 9600, 0, 0},
        {"upload total fell (core restarted)", 2s, 100, 13600, 0, 2000},
        {"fractions truncate", 3s, 101, 13601, 0, 0},
        {"growth beyond the range in a nanosecond saturates", 1ns, kMax, 13601, kMax, 0},
    };
    TrafficEmitterState state;
    MonotonicTime now = t0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        now += s.after;
        const Speeds got = take_sample(state, s.up, s.down, now);
        EXPECT_EQ(got.upload, s.up_speed);
        EXPECT_EQ(got.download, s.down_speed);
        EXPECT_EQ(state.last_upload_total, s.up);
        EXPECT_EQ(state.last_download_total, s.down);
        EXPECT_EQ(state.last_sample_at, now);
    }
    // A clock that went backwards measures nothing and still records the sample.
    const Speeds back = take_sample(state, kMax, 20000, now - 1s);
    EXPECT_EQ(back.upload, 0u);
    EXPECT_EQ(back.download, 0u);
    EXPECT_EQ(state.last_download_total, 20000u);
}

TEST(TrafficSample, PayloadKeysInOrder) {
    const nlohmann::ordered_json j = TrafficEvent{1, 2, 3, 4, 5};
    EXPECT_EQ(j.dump(),
              R"({"upload_speed":1,"download_speed":2,"upload_total":3,"download_total":4,"timestamp":5})");
}

class TrafficPoller : public EventsCoreTest {
protected:
    // Every sample is taken exactly half a second after the previous one.
    void use_half_second_clock(TrafficEventEmitter& em) {
        em.set_clock_for_testing([n = std::make_shared<std::atomic<int>>(0)] {
            return MonotonicTime{} + std::chrono::milliseconds(500) * (++*n);
        });
    }
    Events traffic() { return named(app.taken(), "traffic-update"); }
    std::size_t traffic_count() { return traffic().size(); }
    void stop_and_wait(TrafficEventEmitter& em) {
        em.stop();
        ASSERT_TRUE(em.wait_tasks_ended(5000ms));
    }
};

// The core runs on a port of its own with a secret; the poller, given no address, reads that
// controller (a poller fixed on 127.0.0.1:9090 would only ever report zeros).
TEST_F(TrafficPoller, SpeedsFollowTheTotalsOfTheCoreActuallyRunning) {
    start_core("secret: s3cr3t\n");
    EchoServer echo;
    Tunnel tunnel(mixed, echo.port());
    ASSERT_TRUE(tunnel.established());

    TrafficEventEmitter em;
    use_half_second_clock(em);
    em.configure(40, std::nullopt, std::nullopt);
    em.start(app);
    std::uint64_t sent = 0;
    for (std::size_t i = 1; i <= 6; ++i) {
        ASSERT_TRUE(tunnel.round_trip(1000 * i));
        sent += 1000 * i;
        std::this_thread::sleep_for(60ms);
    }
    ASSERT_TRUE(wait_until([&] {
        auto ev = traffic();
        return ev.size() >= 3 && ev.back().second["upload_total"].get<std::uint64_t>() >= sent;
    }));
    stop_and_wait(em);

    const Events ev = traffic();
    EXPECT_EQ(keys_of(ev.front().second),
              (std::vector<std::string>{"upload_speed", "download_speed", "upload_total", "download_total",
                                        "timestamp"}));
    EXPECT_EQ(ev.front().second["upload_speed"], 0);
    EXPECT_EQ(ev.front().second["download_speed"], 0);
    bool moved = false;
    for (std::size_t i = 1; i < ev.size(); ++i) {
        const auto& before = ev[i - 1].second;
        const auto& now = ev[i].second;
        const auto up =
            now["upload_total"].get<std::uint64_t>() - before["upload_total"].get<std::uint64_t>();
        const auto down =
            now["download_total"].get<std::uint64_t>() - before["download_total"].get<std::uint64_t>();
        EXPECT_EQ(now["upload_speed"].get<std::uint64_t>(), up * 2) << i;
        EXPECT_EQ(now["download_speed"].get<std::uint64_t>(), down * 2) << i;
        EXPECT_GT(now["timestamp"].get<std::int64_t>(), 0);
        moved = moved || up > 0;
    }
    EXPECT_TRUE(moved);
    EXPECT_GE(ev.back().second["download_total"].get<std::uint64_t>(), sent);

    // Stopped: nothing more arrives.
    const auto count = traffic_count();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(traffic_count(), count);

    // Neither stop nor start resets the sample: the first speed after a new start is measured
    // from the last sample before the stop.
    const auto last_up = ev.back().second["upload_total"].get<std::uint64_t>();
    ASSERT_TRUE(tunnel.round_trip(4000));
    em.start(app);
    ASSERT_TRUE(wait_until([&] { return traffic_count() > count; }));
    stop_and_wait(em);
    const auto first = traffic()[count].second;
    EXPECT_EQ(first["upload_speed"].get<std::uint64_t>(),
              (first["upload_total"].get<std::uint64_t>() - last_up) * 2);
    EXPECT_GE(first["upload_speed"].get<std::uint64_t>(), 8000u);
}

TEST_F(TrafficPoller, StartAndStopAreIdempotent) {
    TrafficEventEmitter em;
    em.update_config("http://127.0.0.1:" + std::to_string(free_port()), std::nullopt, 1000);
    EXPECT_FALSE(em.is_running());
    em.start(app);
    em.start(app);
    EXPECT_TRUE(em.is_running());
    EXPECT_EQ(em.polling_tasks_for_testing(), 1);
    em.stop();
    em.stop();
    EXPECT_FALSE(em.is_running());
    // The task leaves at once, not after the one-second interval.
    EXPECT_TRUE(em.wait_tasks_ended(500ms));
    em.start(app);
    EXPECT_EQ(em.polling_tasks_for_testing(), 1);
    stop_and_wait(em);
}

TEST_F(TrafficPoller, CoreDownGivesOneZeroEventPerCycleAndTheOneShotFails) {
    TrafficEventEmitter em;
    const std::string dead = "http://127.0.0.1:" + std::to_string(free_port());
    em.update_config(dead, std::nullopt, 30);
    em.start(app);
    ASSERT_TRUE(wait_until([&] { return traffic_count() >= 3; }));
    stop_and_wait(em);
    for (const auto& [name, p] : traffic()) {
        EXPECT_EQ(p["upload_speed"], 0);
        EXPECT_EQ(p["download_speed"], 0);
        EXPECT_EQ(p["upload_total"], 0);
        EXPECT_EQ(p["download_total"], 0);
        EXPECT_GT(p["timestamp"].get<std::int64_t>(), 0);
    }
    EXPECT_FALSE(em.state().last_sample_at.has_value());

    const auto count = traffic_count();
    auto once = em.emit_once(app);
    ASSERT_EQ(once.index(), 1u);
    EXPECT_EQ(std::get<1>(once).rfind("Failed to get traffic data: ", 0), 0u) << std::get<1>(once);
    EXPECT_EQ(traffic_count(), count);
}

TEST_F(TrafficPoller, ConfigurationKeepsWhatIsNotGivenAndWaitsForTheNextStart) {
    TrafficEventEmitter em;
    em.update_config("http://127.0.0.1:1", "s", 100);
    em.configure(250, std::nullopt, std::nullopt);
    auto s = em.state();
    EXPECT_EQ(s.api_base_url, "http://127.0.0.1:1");
    EXPECT_EQ(s.api_secret, "s");
    EXPECT_EQ(s.interval_ms, 250u);
    em.configure(std::nullopt, std::nullopt, std::nullopt);
    s = em.state();
    EXPECT_EQ(s.api_base_url, "http://127.0.0.1:1");
    EXPECT_EQ(s.api_secret, "s");
    EXPECT_EQ(s.interval_ms, 250u);
    em.configure(std::nullopt, "http://127.0.0.1:2", std::nullopt);
    EXPECT_EQ(em.state().api_secret, "s");

    // A running poller keeps the address it started with.
    start_core();
    EchoServer echo;
    Tunnel tunnel(mixed, echo.port());
    ASSERT_TRUE(tunnel.established());
    ASSERT_TRUE(tunnel.round_trip(3000));
    em.update_config(controller_url(), std::nullopt, 30);
    em.start(app);
    ASSERT_TRUE(wait_until([&] { return traffic_count() >= 1; }));
    em.configure(std::nullopt, "http://127.0.0.1:" + std::to_string(free_port()), std::nullopt);
    const auto count = traffic_count();
    ASSERT_TRUE(wait_until([&] { return traffic_count() >= count + 3; }));
    for (const auto& [name, p] : traffic()) EXPECT_GE(p["upload_total"].get<std::uint64_t>(), 3000u);
    stop_and_wait(em);
    // ... and takes the new one at its next start.
    const auto before = traffic_count();
    em.start(app);
    ASSERT_TRUE(wait_until([&] { return traffic_count() >= before + 2; }));
    stop_and_wait(em);
    EXPECT_EQ(traffic().back().second["upload_total"], 0);
}

// emit_once shares the poller's sample; a core that restarted reports lower totals, which give
// speeds of 0 and the new totals.
TEST_F(TrafficPoller, OneShotSampleAndTotalsThatFall) {
    start_core();
    EchoServer echo;
    {
        Tunnel tunnel(mixed, echo.port());
        ASSERT_TRUE(tunnel.established());
        ASSERT_TRUE(tunnel.round_trip(5000));
    }
    TrafficEventEmitter em;
    use_half_second_clock(em);
    auto first = em.emit_once(app);
    ASSERT_EQ(first.index(), 0u) << std::get<1>(first);
    EXPECT_EQ(std::get<0>(first).upload_speed, 0u);
    EXPECT_GE(std::get<0>(first).upload_total, 5000u);
    EXPECT_EQ(em.state().last_upload_total, std::get<0>(first).upload_total);
    ASSERT_EQ(traffic_count(), 1u);
    EXPECT_EQ(traffic().back().second, nlohmann::ordered_json(std::get<0>(first)));

    ASSERT_TRUE(CORE_MANAGER().restart(data_dir() / "runtime.yaml").ok());
    auto after = em.emit_once(app);
    ASSERT_EQ(after.index(), 0u) << std::get<1>(after);
    EXPECT_LT(std::get<0>(after).upload_total, std::get<0>(first).upload_total);
    EXPECT_EQ(std::get<0>(after).upload_speed, 0u);
    EXPECT_EQ(std::get<0>(after).download_speed, 0u);
    EXPECT_EQ(em.state().last_upload_total, std::get<0>(after).upload_total);
}

// A poller given the core's own address without a secret reads it with the core's secret; an
// address of anything else never receives that secret.
TEST_F(TrafficPoller, TheCoresSecretGoesOnlyToTheCoresController) {
    start_core();
    const auto secret = CORE_MANAGER().api().secret();
    ASSERT_TRUE(secret.has_value());
    EchoServer echo;
    {
        Tunnel tunnel(mixed, echo.port());
        ASSERT_TRUE(tunnel.established());
        ASSERT_TRUE(tunnel.round_trip(1000));
    }
    TrafficEventEmitter em;
    em.update_config(controller_url(), std::nullopt, 1000);
    auto own = em.emit_once(app);
    ASSERT_EQ(own.index(), 0u) << std::get<1>(own);
    EXPECT_GE(std::get<0>(own).upload_total, 1000u);

    core_test::CannedServer other(200, "OK",
                                  R"({"downloadTotal":1,"uploadTotal":2,"connections":null,"memory":0})");
    em.update_config(other.url(), std::nullopt, 1000);
    auto elsewhere = em.emit_once(app);
    ASSERT_EQ(elsewhere.index(), 0u) << std::get<1>(elsewhere);
    EXPECT_EQ(std::get<0>(elsewhere).upload_total, 2u);
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].header("Authorization").has_value());
}

// get_config_content points both pollers at the controller written in the file.
TEST_F(TrafficPoller, ConfigContentHandsTheControllerToBothPollers) {
    write_text(data_dir() / "runtime.yaml",
               "mixed-port: 7890\nexternal-controller: 127.0.0.1:9191\nsecret: k\n");
    TRAFFIC_EMITTER().configure(250, std::nullopt, std::nullopt);
    ASSERT_TRUE(commands::core::get_config_content().ok);
    for (const auto& [url, secret, interval, configured] :
         {std::tuple{TRAFFIC_EMITTER().state().api_base_url, TRAFFIC_EMITTER().state().api_secret,
                     TRAFFIC_EMITTER().state().interval_ms, TRAFFIC_EMITTER().state().api_configured},
          std::tuple{status::STATUS_EMITTER().state().api_base_url,
                     status::STATUS_EMITTER().state().api_secret,
                     status::STATUS_EMITTER().state().interval_ms,
                     status::STATUS_EMITTER().state().api_configured}}) {
        EXPECT_EQ(url, "http://127.0.0.1:9191");
        EXPECT_EQ(secret, "k");
        EXPECT_EQ(interval, 1000u);
        EXPECT_TRUE(configured);
    }
}

}  // namespace
}  // namespace corvessa::events::traffic
