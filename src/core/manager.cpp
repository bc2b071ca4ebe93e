/*
 * Runs the core as a child process and reports on it. A start checks the configuration file,
 * spawns the executable, hands its output to a detached reader thread and polls the controller
 * until it answers; the reader tells the waiting start of an early end through a shared
 * ExitSignal. Public lifecycle calls take the lifecycle mutex and then use the _locked variants,
 * which expect it held. Mode, child handle, start time and restart count each have their own lock,
 * so a reader may see one change before another while a start or stop is under way.
 */
#include "core/manager.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error_line.h"
#include "core/executable.h"
#include "platform/app_handle.h"
#include "utils/background_loop.h"
#include "utils/file.h"
#include "utils/logger.h"
#include "utils/utf8.h"

namespace corvessa::core::manager {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The address in use until set_api_config replaces the client; the constructor pairs it with no
// secret.
constexpr const char* kDefaultController = "http://127.0.0.1:9090";

// "15s", "100ms", "1.5s", "2.003417s".
std::string duration_text(Clock::duration d) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(d).count();
    if (us < 1000) return fmt::format("{}µs", us);
    if (us < 1000000) {
        // Whole milliseconds get no decimals: 100000 µs gives "100ms", while 1500 µs gives
        // "1.500ms", whose zeros stay.
        if (us % 1000 == 0) return fmt::format("{}ms", us / 1000);
        return fmt::format("{:.3f}ms", static_cast<double>(us) / 1000.0);
    }
    if (us % 1000000 == 0) return fmt::format("{}s", us / 1000000);
    // 1500000 µs becomes "1.500000" and is cut to "1.5". Whole seconds have returned above, so a
    // nonzero decimal stops the loop before it reaches the point.
    std::string s = fmt::format("{:.6f}", static_cast<double>(us) / 1e6);
    while (!s.empty() && s.back() == '0') s.pop_back();
    return s + "s";
}

using utils::file::quoted;

// The core's own output goes to the log under the target "mihomo".
void log_core_output(spdlog::level::level_enum level, const std::string& message) {
    static std::mutex m;
    static std::shared_ptr<spdlog::logger> named;
    // Held, not just its address: a replaced default logger freed and a new one allocated at the
    // same address would otherwise keep the clone of the old one (and its sinks) in use.
    static std::shared_ptr<spdlog::logger> base;
    std::shared_ptr<spdlog::logger> logger;
    {
        // Two reader threads may log at once, so the check and the replacement of the clone are
        // one step. Logging itself happens outside the lock, on a local pointer that keeps the
        // clone alive even if another thread replaces it.
        std::lock_guard lock(m);
        auto def = spdlog::default_logger();
        if (def != base || !named) {
            named = def->clone("mihomo");
            base = std::move(def);
        }
        logger = named;
    }
    // The text goes in as an argument, not as the format, since braces in the core's output would
    // otherwise be taken for format fields.
    logger->log(level, "{}", message);
}

// Strips a fixed set of ASCII blanks from both ends, whatever the locale; a line of blanks alone
// becomes empty.
std::string trim(std::string s) {
    auto ws = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (!s.empty() && ws(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && ws(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

std::string lossy_utf8(const std::string& in) {
    return utils::utf8::lossy(in);
}

// The end of a launched process, as the starting operation waits for it, with the last error
// the core wrote before it ended (why it refused to start, when it did).
struct ExitSignal {
    // Guards the three fields below. The start's check takes it too, so once it sees `fired` it
    // also sees the code and the error text that belong to it.
    std::mutex mu;
    std::condition_variable cv;
    // Needed beside `code`, because a process can end without an exit code and an empty `code`
    // would then look like one still running.
    bool fired = false;
    std::optional<std::int32_t> code;
    std::string core_error;

    // The first call wins; a later one changes nothing.
    void fire(std::optional<std::int32_t> c, std::string last_error) {
        {
            std::lock_guard l(mu);
            if (fired) return;
            fired = true;
            code = c;
            core_error = std::move(last_error);
        }
        cv.notify_all();
    }
};

// Runs on its own thread for as long as the core writes, long after the start has returned. It
// therefore owns the stream, shares the signal and touches no member of the manager: a core that
// dies later keeps its mode, and get_status finds out through the child handle.
void run_output_reader(std::unique_ptr<sidecar::OutputStream> events, std::shared_ptr<ExitSignal> signal) {
    std::string last_error;
    // Keeps the latest recognised error; a line that yields no message leaves the earlier one in
    // place.
    auto note_error = [&](const std::string& line, bool from_stderr) {
        if (auto message = error_line::core_error_message(line, from_stderr))
            last_error = std::move(*message);
    };
    while (auto ev = events->next()) {
        switch (ev->kind) {
            case sidecar::OutputEvent::Kind::Stdout: {
                const std::string line = trim(lossy_utf8(ev->line));
                log_core_output(spdlog::level::info, "[stdout] " + line);
                note_error(line, false);
                break;
            }
            case sidecar::OutputEvent::Kind::Stderr: {
                const std::string line = trim(lossy_utf8(ev->line));
                log_core_output(spdlog::level::warn, "[stderr] " + line);
                note_error(line, true);
                break;
            }
            // Does not end the loop: the end is signalled by Terminated or by the stream running
            // out.
            case sidecar::OutputEvent::Kind::Error:
                break;
            case sidecar::OutputEvent::Kind::Terminated: {
                const auto& t = ev->terminated;
                if (t.code) {
                    // The cast makes a negative code print as its 32-bit pattern: -1 shows as
                    // 0xFFFFFFFF.
                    CLOG_WARN("Mihomo process terminated: {} (exit_code={}, hex=0x{:08X})", t.debug(),
                              *t.code, static_cast<std::uint32_t>(*t.code));
                } else {
                    CLOG_WARN("Mihomo process terminated: {}", t.debug());
                }
                signal->fire(t.code, std::move(last_error));
                // Loops resting while the window is hidden look at the core now.
                utils::background_loop::nudge();
                return;
            }
        }
    }
    signal->fire(std::nullopt, std::move(last_error));  // the stream ended without a payload
}

}  // namespace

std::string_view mode_name(RunningMode m) {
    switch (m) {
        case RunningMode::Service:
            return "Service";
        case RunningMode::Sidecar:
            return "Sidecar";
        case RunningMode::NotRunning:
            return "NotRunning";
    }
    // Reached only by a value outside the enumerators.
    return "NotRunning";
}

std::string CoreStatus::debug() const {
    return fmt::format("CoreStatus {{ running: {}, mode: {}, version: {}, uptime: {}, service_mode: {} }}",
                       running, mode_name(mode),
                       version ? fmt::format("Some(\"{}\")", *version) : std::string("None"),
                       uptime ? fmt::format("Some({})", *uptime) : std::string("None"), service_mode);
}

// An unknown version or uptime is written as null rather than left out, so the object has the same
// five keys in the same order for any status.
void to_json(nlohmann::ordered_json& j, const CoreStatus& s) {
    j = nlohmann::ordered_json::object();
    j["running"] = s.running;
    j["mode"] = std::string(mode_name(s.mode));
    j["version"] = s.version ? nlohmann::ordered_json(*s.version) : nlohmann::ordered_json(nullptr);
    j["uptime"] = s.uptime ? nlohmann::ordered_json(*s.uptime) : nlohmann::ordered_json(nullptr);
    j["service_mode"] = s.service_mode;
}

CoreManager::CoreManager() : CoreManager(Timings{}) {}

// The client exists from the start, which lets the code below use it without a null check. A null
// resolver makes start_locked fall back to the executable search.
CoreManager::CoreManager(Timings timings)
    : api_(std::make_shared<const api::MihomoApi>(kDefaultController, std::nullopt)),
      timings_(timings),
      resolver_(nullptr) {}

// A wait already under way keeps the copy it took at its beginning; the new values count from the
// next read.
void CoreManager::set_timings(Timings t) {
    timings_.set(t);
}

void CoreManager::set_resolver(sidecar::Resolver resolver) {
    resolver_.set(std::move(resolver));
}

// Empty when no handle is held, as after a stop or a failed start. A core that died by itself
// still gives its PID, since its handle stays until a stop takes it.
std::optional<std::uint32_t> CoreManager::child_pid() const {
    auto c = child_.get();
    if (!c) return std::nullopt;
    return c->pid();
}

api::MihomoApi CoreManager::api() const {
    return *api_.get();
}

// Swaps in a whole new client. A request under way finishes on the old one, which its shared
// pointer keeps alive, while the readiness wait fetches the client anew for each attempt and so
// picks up the change.
void CoreManager::set_api_config(std::string base_url, std::optional<std::string> secret) {
    api_.set(std::make_shared<const api::MihomoApi>(std::move(base_url), std::move(secret)));
}

// Only records the path: start and restart work on the path passed to them and neither read nor
// update this one.
void CoreManager::set_config_path(fs::path path) {
    config_path_.set(std::move(path));
}

// The lock is held through the whole readiness wait, so a stop called meanwhile waits until the
// start has succeeded or failed.
Status CoreManager::start(const fs::path& config_path) {
    std::lock_guard lifecycle(lifecycle_);
    return start_locked(config_path);
}

// Expects lifecycle_ held. The old core is stopped before the new configuration is checked, so a
// start that fails, at whatever step, ends with the mode NotRunning.
Status CoreManager::start_locked(const fs::path& config_path) {
    // Also true for a core that died by itself; the stop then clears its leftover handle.
    if (mode_.get() != RunningMode::NotRunning) {
        CLOG_INFO("Core already running, stopping first...");
        if (auto st = stop_locked(); !st.ok()) return st;
    }
    CLOG_INFO_F(({{"config", quoted(config_path)}}), "Starting Mihomo core via sidecar");

    // The non-throwing overloads are used, so a path that cannot be examined is reported like a
    // missing one instead of raising an exception.
    std::error_code ec;
    (void)fs::status(config_path, ec);
    if (ec || !fs::exists(config_path, ec)) {
        CLOG_ERROR("Config file not found: {}", quoted(config_path));
        return AppError::config_read_error(config_path.string());
    }
    const fs::path dir = config_path.has_parent_path() ? config_path.parent_path() : config_path;
    const std::string dir_text = lossy_utf8(dir.string());
    const std::string file_text = lossy_utf8(config_path.string());

    if (platform::app_handle() == nullptr) {
        CLOG_ERROR("AppHandle not initialized");
        return AppError::internal("AppHandle not initialized");
    }

    // The file the executable search finds is the one launched.
    auto resolver = resolver_.get();
    auto executable = resolver ? resolver() : executable::get_mihomo_binary_path();
    if (!executable.ok()) {
        const auto& src = executable.error().source();
        const std::string text = src ? src->text : executable.error().display();
        CLOG_ERROR("Failed to create sidecar command: {}", text);
        // An error without a source lends its display text as one, so the reason the search failed
        // travels with the new error.
        return AppError::core_1001(src ? src : std::optional<utils::error::SourceError>({text, {}}));
    }
    auto spawned = sidecar::spawn(*executable, {"-d", dir_text, "-f", file_text});
    if (!spawned.ok()) {
        const auto& src = spawned.error().source();
        CLOG_ERROR("Failed to spawn sidecar: {}", src ? src->text : spawned.error().display());
        return AppError::core_1001(src);
    }
    auto child = spawned->child;
    CLOG_INFO("Mihomo sidecar spawned with PID: {}", child->pid());

    // Lifecycle operations are serialised, so no earlier handle can still be here; should one
    // be, it is ended rather than left running without an owner.
    auto previous = child_.write([&](std::shared_ptr<sidecar::Child>& slot) {
        auto old = std::move(slot);
        slot = child;
        return old;
    });
    // Done after the slot's lock is released, so that readers of the handle do not wait for the
    // kill.
    if (previous) (void)previous->kill();

    auto signal = std::make_shared<ExitSignal>();
    // Must run before the wait below: it is what fires the signal, and without it an early exit
    // would show only as a spent budget.
    std::thread(run_output_reader, std::move(spawned->events), signal).detach();

    CLOG_INFO("Waiting for Mihomo core to become ready...");
    const Timings t = timings_.get();
    Status outcome = wait_for_ready_with_backoff(t.ready_budget, [&]() -> std::optional<AppError> {
        std::lock_guard l(signal->mu);
        if (!signal->fired) return std::nullopt;
        return AppError::process_exited(signal->code, signal->core_error);
    });
    // Sleeping between checks also wakes on the process's end (see wait_for_ready_with_backoff).

    if (outcome.ok()) {
        // Set only once the controller has answered. During the wait running_mode() still says
        // NotRunning although child_pid() already gives the new process.
        mode_.set(RunningMode::Sidecar);
        CLOG_INFO("Core mode set to Sidecar");
        start_time_.set(Clock::now());
        CLOG_INFO("Mihomo core started successfully");
        return {};
    }

    CLOG_ERROR("Mihomo core failed to start: {}", outcome.error().display());
    CLOG_INFO("Cleaning up failed core process...");
    // Taking the handle empties the slot, so nothing refers to the failed process afterwards. A
    // failed kill is only logged; the caller gets the reason the start failed.
    if (auto c = child_.take()) {
        if (auto err = c->kill())
            CLOG_WARN("Failed to kill sidecar (PID: {}): {}", c->pid(), *err);
        else
            CLOG_INFO("Killed failed sidecar (PID: {})", c->pid());
    }
    mode_.set(RunningMode::NotRunning);
    CLOG_INFO("Core mode reset to NotRunning");
    return outcome;
}

// Alternates health checks with pauses that double up to a cap. With the default timings and
// instant failures, checks fall at 0, 100, 300, 700, 1500, 3100 ms and then every 2000 ms up to
// 13100; at 15100 the budget is spent after 11 attempts.
Status CoreManager::wait_for_ready_with_backoff(std::chrono::milliseconds budget,
                                                const std::function<std::optional<AppError>()>& exited) {
    const Timings t = timings_.get();
    CLOG_INFO("Waiting for Mihomo core to be ready (timeout: {})", duration_text(budget));
    const auto started = Clock::now();
    auto delay = t.first_retry_delay;
    std::uint32_t attempts = 0;
    for (;;) {
        // Comes before the budget and the health check, so a process known to have ended is
        // reported with its exit code, not as a timeout, and an answer from something else on the
        // same address is not taken for its own.
        if (exited) {
            if (auto e = exited()) return std::move(*e);
        }
        const auto elapsed = Clock::now() - started;
        // Looked at only between attempts: a slow check or a pause can overrun the budget, and a
        // budget of zero fails without one attempt.
        if (elapsed >= budget) {
            CLOG_ERROR("Mihomo core failed to start after {} attempts ({})", attempts,
                       duration_text(elapsed));
            return AppError::process_not_ready();
        }
        ++attempts;
        // The client is copied out and used without holding its lock.
        const auto client = api_.get();
        auto check = client->health_check();
        if (check.ok()) {
            CLOG_INFO("Mihomo core ready after {} attempts ({}), version: {}", attempts,
                      duration_text(Clock::now() - started), check->version);
            return {};
        }
        CLOG_INFO("Health check attempt {} failed: {}, retrying in {}", attempts, check.error().display(),
                  duration_text(delay));
        // Sleep in short slices so that a process that ends meanwhile is noticed at once.
        const auto wake = Clock::now() + delay;
        while (Clock::now() < wake) {
            if (exited) {
                if (auto e = exited()) return std::move(*e);
            }
            // The remainder can turn negative if the time passes after the loop's test; sleep_for
            // then returns at once.
            std::this_thread::sleep_for(
                std::min<Clock::duration>(std::chrono::milliseconds(20), wake - Clock::now()));
        }
        delay = std::min(delay * 2, t.max_retry_delay);
    }
}

Status CoreManager::stop() {
    std::lock_guard lifecycle(lifecycle_);
    return stop_locked();
}

// Expects lifecycle_ held. Stopping a stopped core succeeds and does nothing. Only a sidecar has a
// process to kill; in the other running mode just the records are reset. A kill error is logged
// and does not fail the stop.
Status CoreManager::stop_locked() {
    const RunningMode mode = mode_.get();
    if (mode == RunningMode::NotRunning) return {};
    CLOG_INFO("Stopping Mihomo core (mode: {})...", mode_name(mode));
    if (mode == RunningMode::Sidecar) {
        if (auto c = child_.take()) {
            if (auto err = c->kill())
                CLOG_WARN("Failed to kill sidecar (PID: {}): {}", c->pid(), *err);
            else
                CLOG_INFO("Sidecar killed (PID: {})", c->pid());
        }
    }
    mode_.set(RunningMode::NotRunning);
    start_time_.set(std::nullopt);
    CLOG_INFO("Mihomo core stopped");
    return {};
}

Status CoreManager::restart(const fs::path& config_path) {
    std::lock_guard lifecycle(lifecycle_);
    return restart_locked(config_path);
}

// Expects lifecycle_ held and keeps it through the pause, so no other start can slip in between.
// The count goes up before the attempt, so a failed restart uses up the allowance too.
Status CoreManager::restart_locked(const fs::path& config_path) {
    CLOG_INFO("Restarting Mihomo core...");
    restart_count_.write([](std::uint32_t& n) { ++n; });
    if (auto st = stop_locked(); !st.ok()) return st;
    std::this_thread::sleep_for(timings_.get().restart_pause);
    return start_locked(config_path);
}

// With a maximum of 3, counts 0 to 2 pass and 3 returns the error with the core left as it is.
// Restarts asked for through restart() count as well.
Status CoreManager::auto_restart(const fs::path& config_path, std::uint32_t maximum) {
    if (restart_count_.get() >= maximum) return AppError::process_exited(std::nullopt);
    return restart(config_path);
}

Result<bool> CoreManager::restart_after_crash(const fs::path& config_path, std::uint32_t maximum,
                                              const std::function<void()>& on_crash) {
    std::lock_guard lifecycle(lifecycle_);
    // Read under the lock, after any overlapping operation has finished. A failed restart leaves
    // NotRunning too, so a further call then answers false.
    if (mode_.get() == RunningMode::NotRunning) return false;
    if (on_crash) on_crash();
    if (restart_count_.get() >= maximum) return AppError::process_exited(std::nullopt);
    // Calls the _locked variant because std::mutex is not recursive: restart() would block on the
    // lock this thread holds.
    if (auto st = restart_locked(config_path); !st.ok()) return std::move(st).error();
    return true;
}

// Takes no lifecycle lock, but for a running core it sends a health check and waits for it. If
// that fails, `running` stays true and only the version is missing.
CoreStatus CoreManager::get_status() {
    CoreStatus s;
    s.mode = mode_.get();
    s.running = s.mode != RunningMode::NotRunning;
    s.service_mode = s.mode == RunningMode::Service;
    // A core that died on its own keeps its mode until it is stopped or restarted, but it does
    // not run: a connect must start it again rather than take it for running.
    if (s.mode == RunningMode::Sidecar) {
        const auto child = child_.get();
        // The handle is missing for a moment during a stop, which takes it before it resets the
        // mode.
        if (!child || child->exited()) s.running = false;
    }
    if (!s.running) return s;
    const auto client = api_.get();
    if (auto v = client->health_check(); v.ok()) s.version = v->version;
    if (auto t = start_time_.get()) {
        const auto d = Clock::now() - *t;
        // Whole seconds, rounded down: 59.9 s gives 59. A negative span becomes 0, as the unsigned
        // cast would turn it into a huge number.
        s.uptime =
            d.count() < 0
                ? 0
                : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    }
    return s;
}

// Asks the controller rather than the process: a core that runs but does not answer counts as not
// alive.
bool CoreManager::is_alive() {
    if (mode_.get() == RunningMode::NotRunning) return false;
    const auto client = api_.get();
    return client->health_check().ok();
}

// Never deleted, so detached threads and static destructors can still use it while the program
// ends.
CoreManager& CORE_MANAGER() {
    static CoreManager* m = new CoreManager();
    return *m;
}

bool core_in_service_mode() {
    return CORE_MANAGER().get_status().service_mode;
}

// Does not look at the mode itself; core_in_service_mode answers that separately. It waits for a
// start or restart under way before it stops the core.
void stop_core_at_exit() {
    (void)CORE_MANAGER().stop();
}

}  // namespace corvessa::core::manager
