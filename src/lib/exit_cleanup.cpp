#include "lib/exit_cleanup.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/app_handle.h"

#include "utils/logger.h"

namespace corvessa::lib {

namespace {

std::mutex g_hooks_mu;
ExitHooks g_hooks;

// Runs `fn` on a new thread and waits for it at most `bound`. A step still running after the
// bound is left behind (the process is ending); its failure or exception is ignored.
bool run_bounded(const char* what, std::function<void()> fn, std::chrono::milliseconds bound) {
    struct Done {
        std::mutex mu;
        std::condition_variable cv;
        bool finished = false;
    };
    auto done = std::make_shared<Done>();
    try {
        std::thread([done, fn = std::move(fn)] {
            try {
                fn();
            } catch (...) {
            }
            std::lock_guard lock(done->mu);
            done->finished = true;
            done->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        CLOG_ERROR("Exit clean-up: cannot start a thread for {}: {}", what, e.what());
        return false;
    }
    std::unique_lock lock(done->mu);
    if (!done->cv.wait_for(lock, bound, [&] { return done->finished; })) {
        CLOG_WARN("Exit clean-up: {} did not finish within {} ms", what, bound.count());
        return false;
    }
    return true;
}

}  // namespace

void register_clear_system_proxy(std::function<void()> step) {
    std::lock_guard lock(g_hooks_mu);
    g_hooks.clear_system_proxy = std::move(step);
}

void register_core_exit(std::function<bool()> in_service_mode, std::function<void()> stop_core) {
    std::lock_guard lock(g_hooks_mu);
    g_hooks.core_in_service_mode = std::move(in_service_mode);
    g_hooks.stop_core = std::move(stop_core);
}

void register_exit_stop(std::string what, std::function<void()> stop) {
    std::lock_guard lock(g_hooks_mu);
    auto& stops = g_hooks.stop_background;
    auto it = std::find_if(stops.begin(), stops.end(), [&](const ExitStop& s) { return s.what == what; });
    if (it == stops.end()) {
        if (stop) stops.push_back(ExitStop{std::move(what), std::move(stop)});
    } else if (stop) {
        it->stop = std::move(stop);
    } else {
        stops.erase(it);
    }
}

ExitHooks registered_exit_hooks() {
    std::lock_guard lock(g_hooks_mu);
    ExitHooks hooks = g_hooks;
    hooks.drop_app_handle = [] { platform::set_app_handle(nullptr); };
    return hooks;
}

namespace {

ExitOutcome clear_and_stop_core(const ExitHooks& hooks, ExitBounds bounds) {
    ExitOutcome out;
    out.system_proxy_done =
        !hooks.clear_system_proxy ||
        run_bounded("clearing the system proxy", hooks.clear_system_proxy, bounds.system_proxy);

    if (!hooks.stop_core) {
        out.core_done = true;
        return out;
    }
    // The status check and the stop share one bound: together they are the core step. A core
    // that is not running is asked to stop all the same.
    auto stop_called = std::make_shared<std::atomic<bool>>(false);
    out.core_done = run_bounded(
        "stopping the core",
        [hooks, stop_called] {
            bool service = hooks.core_in_service_mode ? hooks.core_in_service_mode() : false;
            if (service) return;
            stop_called->store(true);
            hooks.stop_core();
        },
        bounds.core);
    out.core_stop_called = stop_called->load();
    return out;
}

}  // namespace

ExitOutcome run_exit_cleanup(const ExitHooks& hooks, ExitBounds bounds) {
    // A guard that still ran would point the desktop back at the core right after it was
    // cleared, and a monitor or poller could restart the core or re-enable the proxy: they all
    // stop first. Their stops are bounded like the other steps; one that overruns is left behind.
    bool stopped = true;
    for (const auto& step : hooks.stop_background) {
        if (!step.stop) continue;
        stopped = run_bounded(step.what.c_str(), step.stop, bounds.each_background_stop) && stopped;
    }
    ExitOutcome out = clear_and_stop_core(hooks, bounds);
    out.background_stopped = stopped;
    // The window goes away once the clean-up returns: from here on nothing may reach it through
    // the process-wide handle.
    if (hooks.drop_app_handle) hooks.drop_app_handle();
    return out;
}

}  // namespace corvessa::lib
