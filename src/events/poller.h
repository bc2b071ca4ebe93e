// What the status and traffic pollers share: the controller settings and running flag each
// keeps, where a poller reads the controller, and the poller itself (start, stop, configuration
// and the loop that runs one cycle every interval until it is stopped).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/api.h"
#include "utils/background_loop.h"

namespace corvessa::platform {
class AppHandle;
}

namespace corvessa::events::poller {

inline constexpr const char* kDefaultController = "http://127.0.0.1:9090";
inline constexpr std::uint64_t kDefaultIntervalMs = 1000;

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

// The settings and running flag of one poller; each emitter's state adds its own fields.
struct Settings {
    std::string api_base_url = kDefaultController;
    std::optional<std::string> api_secret;
    std::uint64_t interval_ms = kDefaultIntervalMs;
    bool running = false;
    // An address was set by a configuration call or get_config_content; until then the poller
    // reads the controller the core manager talks to.
    bool api_configured = false;
};

// What a started poller runs with, copied at its start.
struct Snapshot {
    bool configured = false;
    std::string api_base_url;
    std::optional<std::string> api_secret;
    std::uint64_t interval_ms = kDefaultIntervalMs;
};

// Names a poller in its log lines: "Status" gives "Status event emitter started".
struct Names {
    std::string_view title;  // "Status"
    std::string_view lower;  // "status"
};

// The longest a loop rests while the main window is hidden, if nothing nudges it before.
inline constexpr std::chrono::hours kHiddenRest{24};

// The loop of a started poller: every interval, while the poller runs, one `cycle`; while the
// main window is hidden, one when the window shows again or the core process ends. It ends at
// once when stopped while it waits, after the cycle under way otherwise.
void run_loop(std::stop_token st, const Names& names, const Snapshot& snap,
              const std::function<bool()>& still_running,
              const std::function<void(const ControllerSource&)>& cycle);

// The poller's log lines ("Status event emitter started", ...).
void log_already_running(const Names& names);
void log_started(const Names& names, bool started);
void log_stopped(const Names& names);

// One poller over a shared block `S` (fields `mu` and `state`, the state derived from Settings,
// and reset(), which puts everything back to its default). The block is shared with the running
// loop, which keeps its own reference.
template <class S>
class Poller {
public:
    using Cycle = std::function<void(platform::AppHandle&, S&, const ControllerSource&)>;

    Poller(Names names, Cycle cycle)
        : names_(names), cycle_(std::move(cycle)), shared_(std::make_shared<S>()) {}

    void start(platform::AppHandle& app) {
        Snapshot snap;
        {
            std::unique_lock lock(shared_->mu);
            if (shared_->state.running) {
                log_already_running(names_);
                return;
            }
            shared_->state.running = true;
            const auto& st = shared_->state;
            snap = Snapshot{st.api_configured, st.api_base_url, st.api_secret, st.interval_ms};
        }
        const bool started = loop_.start(
            [names = names_, cycle = cycle_, app = &app, shared = shared_, snap](std::stop_token st) {
                run_loop(
                    st, names, snap,
                    [&] {
                        std::shared_lock lock(shared->mu);
                        return shared->state.running;
                    },
                    [&](const ControllerSource& source) { cycle(*app, *shared, source); });
            });
        log_started(names_, started);
    }

    void stop() {
        {
            std::unique_lock lock(shared_->mu);
            if (!shared_->state.running) return;
            shared_->state.running = false;
        }
        loop_.request_stop();
        log_stopped(names_);
    }

    // The address, secret and interval a poller uses from its next start.
    void update_config(std::string base_url, std::optional<std::string> secret, std::uint64_t interval_ms) {
        std::unique_lock lock(shared_->mu);
        shared_->state.api_base_url = std::move(base_url);
        shared_->state.api_secret = std::move(secret);
        shared_->state.interval_ms = interval_ms;
        shared_->state.api_configured = true;
    }

    auto state() const {
        std::shared_lock lock(shared_->mu);
        return shared_->state;
    }
    bool is_running() const {
        std::shared_lock lock(shared_->mu);
        return shared_->state.running;
    }
    bool wait_ended(std::chrono::milliseconds within) { return loop_.wait_ended(within); }
    int alive() const { return loop_.alive(); }

    // Stops the poller, waits for its loop (and joins its thread, so none is left behind) and
    // puts every field back to its default.
    void reset() {
        stop();
        (void)loop_.wait_ended(std::chrono::seconds(30));
        loop_.stop();
        std::unique_lock lock(shared_->mu);
        shared_->reset();
    }

    S& shared() { return *shared_; }
    const S& shared() const { return *shared_; }

private:
    Names names_;
    Cycle cycle_;
    std::shared_ptr<S> shared_;
    utils::background_loop::BackgroundLoop loop_;
};

}  // namespace corvessa::events::poller
