// The one background-loop primitive: a loop body runs on a thread of its own and receives a stop
// token; its waits go through stopped_within/stopped_until, which return the moment a stop is
// asked for, so stopping a loop never waits out an interval.
//
//   utils::background_loop::BackgroundLoop loop;
//   loop.start([](std::stop_token st) {
//       while (!stopped_within(st, 5s)) check_something();
//   });
//   loop.stop();  // wakes the wait at once, returns when the body has returned
//
// Starting again asks the previous body to stop without waiting for it, so a start never blocks
// on a cycle under way; every body is joined before the object goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace corvessa::utils::background_loop {

// Waits up to `d`, or until a stop is asked for; true when a stop was asked for.
bool stopped_within(std::stop_token st, std::chrono::nanoseconds d);
// The same with a deadline on the steady clock.
bool stopped_until(std::stop_token st, std::chrono::steady_clock::time_point due);

// A process-wide nudge for loops that rest while nothing they serve can be seen: something they
// watch changed (the main window was shown, the core process ended) and they look at once instead
// of at the end of their rest. nudges() counts the nudges so far.
std::uint64_t nudges();
void nudge();
// Waits up to `d`, until a stop is asked for, or until a nudge after the count `seen`; true when a
// stop was asked for.
bool stopped_or_nudged_within(std::stop_token st, std::chrono::nanoseconds d, std::uint64_t seen);

class BackgroundLoop {
public:
    using Body = std::function<void(std::stop_token)>;

    BackgroundLoop() = default;
    ~BackgroundLoop();  // asks every body to stop and joins them
    BackgroundLoop(const BackgroundLoop&) = delete;
    BackgroundLoop& operator=(const BackgroundLoop&) = delete;

    // Asks the running body (if any) to stop, without waiting, and runs `body` on a new thread.
    // False when no thread could be started; nothing runs then.
    bool start(Body body);
    // Asks every body to stop; returns at once.
    void request_stop();
    // Asks every body to stop and waits until they have returned. Called from inside a body, it
    // does not wait for that body (which returns after the call).
    void stop();
    // Waits at most `within` until no body runs; true when none does.
    bool wait_ended(std::chrono::milliseconds within);
    // How many bodies are running (a stopped one counts until it has returned).
    int alive() const;

private:
    struct Run {
        std::jthread thread;
        bool done = false;  // guarded by mu_
    };
    std::vector<std::unique_ptr<Run>> take_finished();  // call with mu_ held

    mutable std::mutex mu_;
    std::condition_variable ended_;
    int alive_ = 0;
    std::vector<std::unique_ptr<Run>> runs_;  // the newest last
};

}  // namespace corvessa::utils::background_loop
