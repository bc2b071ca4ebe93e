// The state shared with every command: four independent parts, each behind its own
// reader-writer lock. Created once at start-up and never replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

namespace corvessa::browser {
class BrowserManager;
}

namespace corvessa::state {

// A value behind its own reader-writer lock. Readers copy it out; writers replace or edit it.
// No operation holds two of these locks at once.
template <class T>
class Guarded {
public:
    explicit Guarded(T value) : value_(std::move(value)) {}

    T get() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
    }
    // Runs f(const T&) under the read lock.
    template <class F>
    auto read(F&& f) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    // Runs f(T&) under the write lock.
    template <class F>
    auto write(F&& f) {
        std::unique_lock lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_;
};

struct InterfaceDefaults {
    std::string version;
    std::string language;
    std::string theme;
    std::string accent_color;
    bool auto_launch = false;
};

struct TrafficStats {
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
    std::uint64_t upload_speed = 0;
    std::uint64_t download_speed = 0;
};

struct AppState {
    AppState();

    // The in-app browser's manager (status, configuration, window label, sessions), which
    // keeps its own locks. Set by run() at start; null only in states built by tests.
    std::shared_ptr<browser::BrowserManager> browser_manager;

    Guarded<InterfaceDefaults> ui_defaults;
    Guarded<TrafficStats> traffic_stats;  // nothing updates it: the counters stay 0
    Guarded<bool> is_connected;           // set by start_core/restart_core, cleared by stop_core
};

}  // namespace corvessa::state
