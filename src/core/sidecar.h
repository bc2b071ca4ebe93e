// The companion-executable launcher: starts the core executable with an argument vector (never
// a shell), streams its output back line by line and reports its end. The child is tied to
// this process: it receives SIGKILL when the client dies, so a crash of the client never leaves
// a core holding the ports.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.h"

namespace corvessa::core::sidecar {

// How the process ended: its exit code, or the signal that ended it.
struct Terminated {
    std::optional<std::int32_t> code;
    std::optional<std::int32_t> signal;
    std::string debug() const;  // TerminatedPayload { code: Some(1), signal: None }
};

struct OutputEvent {
    enum class Kind : std::uint8_t { Stdout, Stderr, Error, Terminated };
    Kind kind = Kind::Stdout;
    std::string line;  // Stdout/Stderr: one line without its line end; Error: the text
    Terminated terminated;
};

// A launched process. kill() sends SIGKILL and waits (bounded) until the process is gone, so the
// ports it held are free when it returns. It never signals a process id that was already reaped.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    // Success, or the error's display text.
    std::optional<std::string> kill();
    bool exited() const;

private:
    friend class OutputStream;
    void mark_exited();
    pid_t pid_;
    mutable std::mutex mu_;
    bool exited_ = false;
    std::condition_variable cv_;
};

// The child's output and end, one event at a time. next() blocks; it returns nullopt after the
// Terminated event (or when reading failed for good).
class OutputStream {
public:
    OutputStream(std::shared_ptr<Child> child, int out_fd, int err_fd);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    std::optional<OutputEvent> next();

private:
    bool fill();  // reads what is available; false when both pipes are closed
    std::optional<OutputEvent> take_line(bool flush);

    std::shared_ptr<Child> child_;
    int fds_[2];
    std::string buf_[2];
    bool done_ = false;
    std::vector<OutputEvent> pending_;
};

struct Spawned {
    std::shared_ptr<Child> child;
    std::unique_ptr<OutputStream> events;
};

// Where the executable to launch is found; the manager's default is the one executable search
// (core/executable.h). Tests put a fixed path in its place.
using Resolver = std::function<Result<std::filesystem::path>()>;

// Starts `executable` with `args` (argv[0] is the executable's path), inheriting the working
// directory and environment. Failure: the system's error text.
Result<Spawned> spawn(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace corvessa::core::sidecar
