/*
 * Runs loop bodies on threads of their own and gives them waits that a stop or a nudge cuts short.
 * Each start adds a Run to runs_; when its body returns, the thread marks that Run done and lowers
 * alive_ under mu_, and a later start or stop destroys the Run, whose jthread joins as it goes.
 * Joins of other bodies happen after mu_ is released, because an ending thread needs that lock.
 * Nudges are separate: one process-wide counter with its own lock, shared by the loops that wait
 * on it.
 */
#include "utils/background_loop.h"

#include <exception>
#include <system_error>

#include "utils/logger.h"

namespace corvessa::utils::background_loop {

// With a predicate that stays false, wait_until itself returns false, so the answer comes from
// stop_requested(). A deadline already past returns at once with that answer.
bool stopped_until(std::stop_token st, std::chrono::steady_clock::time_point due) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Nothing but the stop wakes this wait early: the predicate is the stop itself.
    return cv.wait_until(lock, st, due, [] { return false; }) || st.stop_requested();
}

bool stopped_within(std::stop_token st, std::chrono::nanoseconds d) {
    return stopped_until(std::move(st),
                         std::chrono::steady_clock::now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
}

namespace {
struct Nudges {
    std::mutex mu;
    std::condition_variable_any cv;
    std::uint64_t count = 0;
};
// Never destroyed: loops may still wait on it while the process ends.
Nudges& nudge_state() {
    static auto* n = new Nudges();
    return *n;
}
}  // namespace

std::uint64_t nudges() {
    auto& n = nudge_state();
    std::lock_guard lock(n.mu);
    return n.count;
}

void nudge() {
    auto& n = nudge_state();
    {
        // The count changes under the mutex the waiters hold while testing it, so a nudge cannot
        // slip between a waiter's test and its sleep.
        std::lock_guard lock(n.mu);
        ++n.count;
    }
    n.cv.notify_all();
}

// Read nudges() before checking for work and pass the result as `seen`. If it was 4 and a nudge
// made it 5 during the check, the predicate holds at once and the wait is skipped instead of the
// nudge being lost.
bool stopped_or_nudged_within(std::stop_token st, std::chrono::nanoseconds d, std::uint64_t seen) {
    auto& n = nudge_state();
    std::unique_lock lock(n.mu);
    n.cv.wait_for(lock, st, d, [&] { return n.count != seen; });
    return st.stop_requested();
}

BackgroundLoop::~BackgroundLoop() {
    stop();
}

std::vector<std::unique_ptr<BackgroundLoop::Run>> BackgroundLoop::take_finished() {
    std::vector<std::unique_ptr<Run>> finished;
    for (auto it = runs_.begin(); it != runs_.end();) {
        if ((*it)->done) {
            finished.push_back(std::move(*it));
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
    return finished;
}

bool BackgroundLoop::start(Body body) {
    // Declared outside the locked block so that the lock is gone before these Runs are joined, on
    // the failing return too.
    std::vector<std::unique_ptr<Run>> finished;
    {
        std::lock_guard lock(mu_);
        for (auto& r : runs_) r->thread.request_stop();
        finished = take_finished();
        auto run = std::make_unique<Run>();
        // The thread keeps this raw pointer; the Run stays at its address when the unique_ptr
        // moves into runs_ or the vector grows.
        Run* self = run.get();
        // Counted before the thread exists and taken back if creation throws, so alive_ covers a
        // body from its start.
        ++alive_;
        try {
            run->thread = std::jthread([this, self, body = std::move(body)](std::stop_token st) {
                // An exception leaving a thread function would call std::terminate, so it ends
                // here and the bookkeeping below still runs.
                try {
                    body(st);
                } catch (const std::exception& e) {
                    CLOG_ERROR("Background loop ended by an error: {}", e.what());
                } catch (...) {
                    CLOG_ERROR("Background loop ended by an unknown error");
                }
                {
                    std::lock_guard done_lock(mu_);
                    self->done = true;
                    --alive_;
                }
                ended_.notify_all();
            });
        } catch (const std::system_error&) {
            --alive_;
            return false;
        }
        runs_.push_back(std::move(run));
    }
    // Bodies that have already returned are joined outside the lock (their threads are ending).
    finished.clear();
    return true;
}

void BackgroundLoop::request_stop() {
    std::lock_guard lock(mu_);
    for (auto& r : runs_) r->thread.request_stop();
}

void BackgroundLoop::stop() {
    std::vector<std::unique_ptr<Run>> joining;
    std::unique_ptr<Run> own;
    {
        std::lock_guard lock(mu_);
        // Every body is asked to stop before the first join, so they wind down side by side.
        for (auto& r : runs_) {
            r->thread.request_stop();
            if (r->thread.get_id() == std::this_thread::get_id())
                own = std::move(r);
            else
                joining.push_back(std::move(r));
        }
        runs_.clear();
        // The calling body cannot join itself: it stays listed and is joined later.
        if (own) runs_.push_back(std::move(own));
    }
    // Joined without the lock: an ending body takes it to mark itself done.
    joining.clear();
}

bool BackgroundLoop::wait_ended(std::chrono::milliseconds within) {
    std::unique_lock lock(mu_);
    // This neither asks for a stop nor joins: without an earlier request_stop, a body that keeps
    // looping uses up the whole time.
    return ended_.wait_for(lock, within, [this] { return alive_ == 0; });
}

int BackgroundLoop::alive() const {
    std::lock_guard lock(mu_);
    return alive_;
}

}  // namespace corvessa::utils::background_loop
