#include "core/sidecar.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

#include <fmt/format.h>

namespace corvessa::core::sidecar {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

// The parent-death signal is bound to the thread that forks, not to the process: a child forked
// from a pool thread that later retires would be killed with it. Every launch therefore forks
// from this one thread, which lives as long as the process.
class SpawnThread {
public:
    static SpawnThread& instance() {
        static SpawnThread* t = new SpawnThread();
        return *t;
    }
    template <class F>
    auto run(F&& f) -> decltype(f()) {
        using R = decltype(f());
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto fut = task->get_future();
        {
            std::lock_guard lock(mu_);
            jobs_.emplace_back([task] { (*task)(); });
        }
        cv_.notify_one();
        return fut.get();
    }

private:
    SpawnThread() {
        std::thread([this] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lock(mu_);
                    cv_.wait(lock, [this] { return !jobs_.empty(); });
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
                job();
            }
        }).detach();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
};

struct ForkResult {
    pid_t pid = -1;
    int err = 0;
    int out_fd = -1;
    int err_fd = -1;
};

ForkResult fork_exec(const std::string& path, const std::vector<std::string>& args) {
    ForkResult r;
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2], status_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        r.err = errno;
        return r;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        r.err = errno;
        close(out_pipe[0]);
        close(out_pipe[1]);
        return r;
    }
    if (pipe2(status_pipe, O_CLOEXEC) != 0) {
        r.err = errno;
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        return r;
    }
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the client died before the line above ran
        if (null_fd >= 0) dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaction(sig, &dfl, nullptr);
        // Keep the status pipe (close-on-exec) and drop every other inherited descriptor.
        const int keep = status_pipe[1];
        if (keep > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
        syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
        execv(argv[0], argv.data());
        const int e = errno;
        (void)!write(keep, &e, sizeof e);
        _exit(127);
    }
    const int fork_errno = errno;
    if (null_fd >= 0) close(null_fd);
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(status_pipe[1]);
    if (pid < 0) {
        r.err = fork_errno;
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(status_pipe[0]);
        return r;
    }
    int child_errno = 0;
    ssize_t n;
    do {
        n = read(status_pipe[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close(status_pipe[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        // exec failed: reap the child that exited with 127.
        waitpid(pid, nullptr, 0);
        close(out_pipe[0]);
        close(err_pipe[0]);
        r.err = child_errno;
        return r;
    }
    r.pid = pid;
    r.out_fd = out_pipe[0];
    r.err_fd = err_pipe[0];
    return r;
}

}  // namespace

std::string Terminated::debug() const {
    auto opt = [](const std::optional<std::int32_t>& v) {
        return v ? fmt::format("Some({})", *v) : std::string("None");
    };
    return fmt::format("TerminatedPayload {{ code: {}, signal: {} }}", opt(code), opt(signal));
}

std::optional<std::string> Child::kill() {
    std::unique_lock lock(mu_);
    if (exited_) return std::nullopt;
    if (::kill(pid_, SIGKILL) != 0) {
        const int e = errno;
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
    for (int fd : fds_)
        if (fd >= 0) close(fd);
}

std::optional<OutputEvent> OutputStream::take_line(bool flush) {
    for (int i = 0; i < 2; ++i) {
        std::string& b = buf_[i];
        auto nl = b.find('\n');
        if (nl == std::string::npos && !(flush && !b.empty())) continue;
        OutputEvent ev;
        ev.kind = i == 0 ? OutputEvent::Kind::Stdout : OutputEvent::Kind::Stderr;
        if (nl == std::string::npos) {
            ev.line = std::move(b);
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
        pending_.push_back(OutputEvent{OutputEvent::Kind::Error, errno_text(errno), {}});
        for (int& fd : fds_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        return false;
    }
    char chunk[8192];
    for (int k = 0; k < n; ++k) {
        if (p[k].revents == 0) continue;
        const int i = which[k];
        ssize_t got;
        do {
            got = read(fds_[i], chunk, sizeof chunk);
        } while (got < 0 && errno == EINTR);
        if (got > 0) {
            buf_[i].append(chunk, static_cast<std::size_t>(got));
        } else {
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
            std::lock_guard lock(child_->mu_);
            int status = 0;
            if (rc == 0 && waitpid(static_cast<pid_t>(child_->pid()), &status, 0) > 0) {
                if (WIFEXITED(status)) ev.terminated.code = WEXITSTATUS(status);
                else if (WIFSIGNALED(status)) ev.terminated.signal = WTERMSIG(status);
            }
            child_->exited_ = true;
        }
        child_->cv_.notify_all();
        done_ = true;
        return ev;
    }
}

Result<Spawned> spawn(const fs::path& executable, const std::vector<std::string>& args) {
    const std::string path = executable.string();
    ForkResult r = SpawnThread::instance().run([&] { return fork_exec(path, args); });
    if (r.pid < 0) return AppError::core_1001(utils::error::SourceError{errno_text(r.err), {}});
    Spawned s;
    s.child = std::make_shared<Child>(r.pid);
    s.events = std::make_unique<OutputStream>(s.child, r.out_fd, r.err_fd);
    return s;
}

}  // namespace corvessa::core::sidecar
