// The one process launcher: starts a program with an argument vector, never through a shell, so
// every argument reaches it exactly as given. The program is a path when its name has a slash,
// otherwise it is found through PATH. A launch that fails reports the system's error number,
// whether the fork failed or the program could not be executed (missing, not executable).
//
//   auto p = utils::process::launch({"gsettings", "get", schema, key});
//   if (!p.ok()) ... std::strerror(p.error) ...
//   read p.out / p.err, then utils::process::wait_exit(p.pid)
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvessa::utils::process {

// What one of the child's standard streams is connected to.
enum class Stream : std::uint8_t {
    Inherit,  // the same as this process's
    Null,     // /dev/null
    Pipe,     // a pipe whose other end this process reads (out, err) or writes (in)
};

struct Options {
    Stream in = Stream::Null;
    Stream out = Stream::Pipe;
    Stream err = Stream::Pipe;
    // The child receives SIGKILL when this process dies, so a crash never leaves it running.
    bool die_with_client = false;
};

// An owned file descriptor, closed when dropped.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release();
    void reset();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct Launched {
    pid_t pid = -1;
    int error = 0;  // the errno of a failed launch
    Fd in;          // Stream::Pipe only: the write end of the child's standard input
    Fd out;         // Stream::Pipe only: the read end of the child's standard output
    Fd err;         // Stream::Pipe only: the read end of the child's standard error
    bool ok() const { return pid > 0; }
};

// argv[0] names the program and is passed as the child's argv[0]. The child starts with no
// blocked signals, default signal actions and no inherited descriptors beyond its three streams.
Launched launch(const std::vector<std::string>& argv, const Options& options = {});

// How a process ended: its exit code, or the signal that ended it.
struct Exit {
    std::optional<int> code;
    std::optional<int> signal;
};
// Waits for the process to end and reaps it; none when it cannot be waited for.
std::optional<Exit> wait_exit(pid_t pid);

// Reaps the process on a background thread, for a launch nobody waits for (no zombie is left).
void reap_in_background(pid_t pid);

// Whether a program of that name can be found (on PATH when the name has no slash) and executed.
bool available(const std::string& program);

}  // namespace corvessa::utils::process
