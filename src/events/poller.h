// Pieces shared by the background pollers: the one-shot stop signal between a poller's start
// and its task, the stop slot that holds the sending side, and a count of live polling tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/api.h"

namespace corvessa::events::poller {

inline constexpr const char* kDefaultController = "http://127.0.0.1:9090";
inline constexpr std::uint64_t kDefaultIntervalMs = 1000;

// A one-shot signal. Firing it twice is harmless; a task that waits after it fired returns at once.
class StopSignal {
public:
    void fire();
    // Waits at most `d`; true when the signal has fired.
    bool wait_for(std::chrono::nanoseconds d);
    bool fired() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool fired_ = false;
};

// The sending side of a running poller's stop signal, behind its own lock.
class StopSlot {
public:
    // Puts a fresh signal in the slot and returns it; a signal still there is fired, which ends
    // any task that still waits on it.
    std::shared_ptr<StopSignal> replace();
    // Empties the slot and fires what was in it. False when the slot was empty.
    bool take_and_fire();

private:
    std::mutex mu_;
    std::shared_ptr<StopSignal> sender_;
};

// How many polling tasks of one emitter are alive; lets a caller wait until they have ended.
class TaskCount {
public:
    void enter();
    void leave();
    bool wait_zero(std::chrono::milliseconds within);
    int alive() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    int alive_ = 0;
};

// Runs `loop` as a background polling task counted in `tasks` (entered now, left when the loop
// returns). `loop` must keep alive whatever owns `tasks`. A task that cannot be started is
// logged with `what` naming the poller, and leaves no count behind.
void spawn_counted(TaskCount& tasks, std::function<void()> loop, std::string_view what);

// Where a poller reads the core's controller. With an address set by a configuration call, a
// client of its own for that address and secret, built once (an address without a secret that
// is the core's own controller is read with the manager's client, which has the core's secret).
// Without one, the controller the core manager talks to at the moment: the core may run on
// another port (a busy 9090, a configuration of its own) and always with a secret, and a poller
// fixed on the default would show no traffic and take a healthy core for a crashed one.
class ControllerSource {
public:
    ControllerSource(bool configured, std::string base_url, std::optional<std::string> secret);
    core::api::MihomoApi current() const;

private:
    std::optional<core::api::MihomoApi> own_;
};

}  // namespace corvessa::events::poller
