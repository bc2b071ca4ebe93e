/*
 * Launches an executable, turns its two output pipes into a sequence of events and reaps the
 * process at the end. The Child and the OutputStream made by spawn() share one process: next()
 * hands out buffered lines, calls fill() for more, and after both pipes close waits for the exit
 * and reports it. The exited_ flag, guarded by the child's mutex, ties this to kill(). A caller
 * has to keep calling next() until the Terminated event, since the process is reaped nowhere else
 * here.
 */
#include "core/sidecar.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "utils/process.h"

namespace corvessa::core::sidecar {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

}  // namespace

std::string Terminated::debug() const {
    auto opt = [](const std::optional<std::int32_t>& v) {
        return v ? fmt::format("Some({})", *v) : std::string("None");
    };
    return fmt::format("TerminatedPayload {{ code: {}, signal: {} }}", opt(code), opt(signal));
}

std::optional<std::string> Child::kill() {
    // The lock is held from the exited_ check through the signal, and next() reaps under the same
    // lock, so the id cannot be released in between. The wait below gives the lock up, which lets
    // next() finish the reaping.
    std::unique_lock lock(mu_);
    if (exited_) return std::nullopt;
    if (::kill(pid_, SIGKILL) != 0) {
        const int e = errno;
        // ESRCH means there is no such process to signal, so it is not reported as an error.
        if (e != ESRCH) return errno_text(e);
    }
    // The output reader reaps the process; wait for it so that the ports are free on return.
    cv_.wait_for(lock, std::chrono::seconds(3), [this] { return exited_; });
    return std::nullopt;
}

bool Child::exited() const {
    std::lock_guard lock(mu_);
    if (exited_) return true;
    // The output reader reaps the process only after draining its pipes, so a process that has
    // just ended may not be marked yet. Peek without reaping: the lock keeps the reader from
    // reaping meanwhile, so the id is still this child's.
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 while the child is still running. The zeroed si_pid then
    // stays 0, so only the id comparison tells an ended child from a running one.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == static_cast<pid_t>(pid_);
}

void Child::mark_exited() {
    {
        std::lock_guard lock(mu_);
        exited_ = true;
    }
    cv_.notify_all();
}

OutputStream::OutputStream(std::shared_ptr<Child> child, int out_fd, int err_fd) : child_(std::move(child)) {
    fds_[0] = out_fd;
    fds_[1] = err_fd;
}

OutputStream::~OutputStream() {
    // A descriptor that fill() has closed is set to -1, so nothing is closed twice.
    for (int fd : fds_)
        if (fd >= 0) close(fd);
}

// Standard output is searched first, so the order in which lines arrived across the two pipes is
// not kept. From "a\nb" the first call returns "a"; "b" stays buffered until its line end arrives
// or flush is set.
std::optional<OutputEvent> OutputStream::take_line(bool flush) {
    for (int i = 0; i < 2; ++i) {
        std::string& b = buf_[i];
        auto nl = b.find('\n');
        if (nl == std::string::npos && !(flush && !b.empty())) continue;
        OutputEvent ev;
        ev.kind = i == 0 ? OutputEvent::Kind::Stdout : OutputEvent::Kind::Stderr;
        if (nl == std::string::npos) {
            ev.line = std::move(b);
            // A moved-from string has unspecified contents, so it is cleared to keep the remainder
            // from being returned again.
            b.clear();
        } else {
            ev.line = b.substr(0, nl);
            b.erase(0, nl + 1);
        }
        return ev;
    }
    return std::nullopt;
}

bool OutputStream::fill() {
    pollfd p[2];
    int n = 0;
    // Closed pipes are left out of the poll set, so which[] maps a poll slot back to its pipe:
    // with only standard error open, slot 0 stands for pipe 1.
    int which[2];
    for (int i = 0; i < 2; ++i) {
        if (fds_[i] < 0) continue;
        p[n].fd = fds_[i];
        p[n].events = POLLIN;
        p[n].revents = 0;
        which[n] = i;
        ++n;
    }
    if (n == 0) return false;
    int rc;
    do {
        rc = poll(p, static_cast<nfds_t>(n), -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // The error text is built before the closes, which could overwrite errno.
        pending_.push_back(OutputEvent{OutputEvent::Kind::Error, errno_text(errno), {}});
        for (int& fd : fds_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        return false;
    }
    char chunk[8192];
    for (int k = 0; k < n; ++k) {
        // Any event leads to a read, not just POLLIN: a hang-up without data has to reach read()
        // to be seen as end of input.
        if (p[k].revents == 0) continue;
        const int i = which[k];
        ssize_t got;
        do {
            got = read(fds_[i], chunk, sizeof chunk);
        } while (got < 0 && errno == EINTR);
        if (got > 0) {
            buf_[i].append(chunk, static_cast<std::size_t>(got));
        } else {
            // End of input and a read error both close this pipe. Text already buffered stays for
            // take_line().
            close(fds_[i]);
            fds_[i] = -1;
        }
    }
    return fds_[0] >= 0 || fds_[1] >= 0;
}

std::optional<OutputEvent> OutputStream::next() {
    for (;;) {
        if (!pending_.empty()) {
            OutputEvent ev = std::move(pending_.front());
            pending_.erase(pending_.begin());
            return ev;
        }
        if (done_) return std::nullopt;
        if (auto line = take_line(false)) return line;
        if (fill()) continue;
        // No more input can come, so a last line without a line end is handed out now, one buffer
        // per call, before the end is reported.
        if (auto line = take_line(true)) return line;
        // Both pipes are closed: wait for the end without reaping first, so that kill() never
        // signals a process id the system may already have given to another process.
        siginfo_t info{};
        int rc;
        do {
            rc = waitid(P_PID, static_cast<id_t>(child_->pid()), &info, WEXITED | WNOWAIT);
        } while (rc < 0 && errno == EINTR);
        OutputEvent ev;
        ev.kind = OutputEvent::Kind::Terminated;
        {
            // Reaping and setting exited_ under one lock means kill() sees either an id that still
            // belongs to the child or the flag. If waiting failed, code and signal both stay
            // empty.
            std::lock_guard lock(child_->mu_);
            int status = 0;
            if (rc == 0 && waitpid(static_cast<pid_t>(child_->pid()), &status, 0) > 0) {
                if (WIFEXITED(status))
                    ev.terminated.code = WEXITSTATUS(status);
                else if (WIFSIGNALED(status))
                    ev.terminated.signal = WTERMSIG(status);
            }
            child_->exited_ = true;
        }
        child_->cv_.notify_all();
        done_ = true;
        return ev;
    }
}

Result<Spawned> spawn(const fs::path& executable, const std::vector<std::string>& args) {
    std::string path = executable.string();
    // The executable is a file path, never a name to look up on PATH.
    if (path.find('/') == std::string::npos) path = "./" + path;
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    utils::process::Options options;
    options.die_with_client = true;
    utils::process::Launched r = utils::process::launch(argv, options);
    if (!r.ok()) return AppError::core_1001(utils::error::SourceError{errno_text(r.error), {}});
    Spawned s;
    s.child = std::make_shared<Child>(r.pid);
    // The release() calls pass the descriptors to the OutputStream, whose destructor closes them.
    s.events = std::make_unique<OutputStream>(s.child, r.out.release(), r.err.release());
    return s;
}

}  // namespace corvessa::core::sidecar
