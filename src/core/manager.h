// The owner of the one proxy core process: launches it on a configuration file, waits until its
// controller answers, records how and since when it runs, stops and restarts it, and holds the
// controller client the rest of the program talks to the core through.
//
// Starts, stops and restarts are serialised: two lifecycle operations that overlap run one
// after the other, so an earlier launch can never be left running unowned while a later one
// takes its place. Readers (status, liveness, the controller client) never wait for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/api.h"
#include "core/sidecar.h"
#include "utils/error.h"

namespace corvessa::core::manager {

enum class RunningMode : std::uint8_t { Service, Sidecar, NotRunning };
std::string_view mode_name(RunningMode m);

struct CoreStatus {
    bool running = false;
    RunningMode mode = RunningMode::NotRunning;
    std::optional<std::string> version;
    std::optional<std::uint64_t> uptime;
    bool service_mode = false;

    // CoreStatus { running: true, mode: Sidecar, version: Some("v1.19.2"), uptime: Some(0), service_mode:
    // false }
    std::string debug() const;
    bool operator==(const CoreStatus&) const = default;
};
void to_json(nlohmann::ordered_json& j, const CoreStatus& s);

// Time budgets of the lifecycle; tests shorten them.
struct Timings {
    std::chrono::milliseconds ready_budget{15000};
    std::chrono::milliseconds first_retry_delay{100};
    std::chrono::milliseconds max_retry_delay{2000};
    std::chrono::milliseconds restart_pause{500};
};

// A value behind its own reader-writer lock, held only while the value is copied or replaced.
template <class T>
class Locked {
public:
    explicit Locked(T v) : v_(std::move(v)) {}
    T get() const {
        std::shared_lock l(m_);
        return v_;
    }
    void set(T v) {
        std::unique_lock l(m_);
        v_ = std::move(v);
    }
    T take() {
        std::unique_lock l(m_);
        T out = std::move(v_);
        v_ = T{};
        return out;
    }
    template <class F>
    auto write(F&& f) {
        std::unique_lock l(m_);
        return f(v_);
    }

private:
    mutable std::shared_mutex m_;
    T v_;
};

class CoreManager {
public:
    CoreManager();
    explicit CoreManager(Timings timings);

    // Launches the core executable that the executable search finds (core/executable.h) on
    // `config_path` ("-d" <its directory> "-f" <the file>) and waits until its controller
    // answers. A running core is stopped first. A core that ends before it answers fails the
    // start with its exit code and the last error line it wrote.
    Status start(const std::filesystem::path& config_path);
    Status stop();
    // Counts the restart, stops, pauses, starts.
    Status restart(const std::filesystem::path& config_path);
    // Restarts while fewer than `maximum` restarts have happened in the life of the process.
    Status auto_restart(const std::filesystem::path& config_path, std::uint32_t maximum);
    // The restart of a core that went down by itself: as auto_restart, but only while the core
    // is still meant to run. Decided under the lifecycle lock, so a stop that is under way (or
    // done) wins: then nothing is restarted, counted or reported and the answer is false.
    // Otherwise `on_crash` runs first (still under the lock; it must not wait), then the limit
    // is checked and the core restarted.
    Result<bool> restart_after_crash(const std::filesystem::path& config_path, std::uint32_t maximum,
                                     const std::function<void()>& on_crash);

    CoreStatus get_status();
    bool is_alive();
    // NotRunning once a stop was asked for (or before any start); a core that died by itself
    // keeps its mode until it is stopped or restarted.
    RunningMode running_mode() const { return mode_.get(); }
    api::MihomoApi api() const;
    void set_api_config(std::string base_url, std::optional<std::string> secret);
    void set_config_path(std::filesystem::path path);

    // The readiness wait of a start: health checks with growing pauses until one succeeds or
    // the budget is spent (3002); gives up early when `exited` reports the process ended.
    Status wait_for_ready_with_backoff(std::chrono::milliseconds budget,
                                       const std::function<std::optional<AppError>()>& exited = nullptr);

    std::uint32_t restart_count() const { return restart_count_.get(); }
    std::optional<std::filesystem::path> config_path() const { return config_path_.get(); }
    std::optional<std::uint32_t> child_pid() const;

    // Test seams: budgets and where the executable is found (nullptr: the executable search).
    void set_timings(Timings t);
    void set_resolver(sidecar::Resolver resolver);
    // Forgets the restarts counted so far, so that tests sharing one process each start with
    // the full restart allowance of a fresh process.
    void reset_restart_count_for_testing() { restart_count_.set(0); }

private:
    Status start_locked(const std::filesystem::path& config_path);
    Status stop_locked();
    Status restart_locked(const std::filesystem::path& config_path);

    std::mutex lifecycle_;
    Locked<std::shared_ptr<sidecar::Child>> child_{nullptr};
    Locked<std::optional<std::chrono::steady_clock::time_point>> start_time_{std::nullopt};
    Locked<RunningMode> mode_{RunningMode::NotRunning};
    Locked<std::uint32_t> restart_count_{0};
    Locked<std::shared_ptr<const api::MihomoApi>> api_;
    Locked<std::optional<std::filesystem::path>> config_path_{std::nullopt};

    Locked<Timings> timings_;
    Locked<sidecar::Resolver> resolver_;
};

// The process-wide manager, created on first use.
CoreManager& CORE_MANAGER();

// The exit clean-up's step: stop the core unless it runs in service mode.
bool core_in_service_mode();
void stop_core_at_exit();

}  // namespace corvessa::core::manager
