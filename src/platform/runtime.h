// The shared task pool every command task and background job runs on. It grows whenever all
// workers are busy, so a slow command (network, process wait) never delays a quick one; idle
// workers beyond a small core retire after a while; the core ones sleep until work comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace corvessa::platform::runtime {

// Runs `task` on a pool thread, detached: nobody waits for it. Exceptions escaping the task are
// caught and dropped (tasks report their own failures).
void spawn(std::function<void()> task);

struct PoolStats {
    std::size_t threads = 0;     // live worker threads
    std::size_t idle = 0;        // of which waiting for work
    std::size_t queued = 0;      // tasks not yet picked up
    std::size_t idle_wakes = 0;  // times a worker woke with no work and stayed
};
PoolStats stats();

// A pool of its own (tests); the process-wide one is reached through spawn().
class TaskPool {
public:
    explicit TaskPool(std::size_t core_threads = 4,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
    ~TaskPool();  // waits for running tasks; do not destroy the shared pool
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> task);
    PoolStats stats() const;

private:
    struct State;
    State* s_;
};

}  // namespace corvessa::platform::runtime
