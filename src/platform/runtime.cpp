#include "platform/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvessa::platform::runtime {

struct TaskPool::State {
    State(std::size_t c, std::chrono::milliseconds t) : core(c), idle_timeout(t) {}
    std::size_t core;
    std::chrono::milliseconds idle_timeout;
    mutable std::mutex mu;
    std::condition_variable work_cv;
    std::condition_variable done_cv;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t idle_wakes = 0;
    bool stopping = false;

    void worker() {
        std::unique_lock lock(mu);
        for (;;) {
            ++idle;
            const auto ready = [&] { return stopping || !queue.empty(); };
            // Only a surplus worker keeps a clock (to retire); the core ones sleep until there is
            // work, so an idle program has no thread waking for nothing.
            const bool surplus = threads > core;
            bool got = true;
            if (surplus)
                got = work_cv.wait_for(lock, idle_timeout, ready);
            else
                work_cv.wait(lock, ready);
            --idle;
            if (!got && threads > core) break;  // retire a surplus worker after idling
            if (!got) ++idle_wakes;
            if (queue.empty()) {
                if (stopping) break;
                continue;
            }
            auto task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
            }
            task = nullptr;  // release captures outside the lock
            lock.lock();
        }
        --threads;
        done_cv.notify_all();
    }
};

TaskPool::TaskPool(std::size_t core_threads, std::chrono::milliseconds idle_timeout)
    : s_(new State{core_threads, idle_timeout}) {}

TaskPool::~TaskPool() {
    {
        std::unique_lock lock(s_->mu);
        s_->stopping = true;
        s_->work_cv.notify_all();
        s_->done_cv.wait(lock, [&] { return s_->threads == 0; });
    }
    delete s_;
}

void TaskPool::spawn(std::function<void()> task) {
    std::lock_guard lock(s_->mu);
    s_->queue.push_back(std::move(task));
    // Every queued task must find a free worker: start one when there are fewer idle workers
    // than waiting tasks.
    if (s_->idle < s_->queue.size()) {
        ++s_->threads;
        std::thread([s = s_] { s->worker(); }).detach();
    } else {
        s_->work_cv.notify_one();
    }
}

PoolStats TaskPool::stats() const {
    std::lock_guard lock(s_->mu);
    return PoolStats{s_->threads, s_->idle, s_->queue.size(), s_->idle_wakes};
}

namespace {
// Never destroyed: detached tasks may still run while the process ends.
TaskPool& shared_pool() {
    static TaskPool* pool = new TaskPool(4, std::chrono::seconds(30));
    return *pool;
}
}  // namespace

void spawn(std::function<void()> task) {
    shared_pool().spawn(std::move(task));
}
PoolStats stats() {
    return shared_pool().stats();
}

}  // namespace corvessa::platform::runtime
