// The one list of callbacks registered once and run in order many times (start-up repairs,
// observers of the main window showing). Thread-safe; a run calls a copy of the list taken under
// the lock, so a callback may register another or run on any thread.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace corvessa::utils {

class CallbackList {
public:
    void add(std::function<void()> callback) {
        std::lock_guard lock(mu_);
        callbacks_.push_back(std::move(callback));
    }

    // Calls each callback once, in the order they were added, waiting for each.
    void run() const {
        std::vector<std::function<void()>> todo;
        {
            std::lock_guard lock(mu_);
            todo = callbacks_;
        }
        for (const auto& callback : todo) callback();
    }

private:
    mutable std::mutex mu_;
    std::vector<std::function<void()>> callbacks_;
};

}  // namespace corvessa::utils
