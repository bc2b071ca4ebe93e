#include "utils/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace corvessa::utils::process {

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

int Fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// The parent-death signal is bound to the thread that forks, not to the process: a child forked
// from a pool thread that later retires would be killed with it. Every launch therefore forks
// from this one thread, which lives as long as the process.
class ForkThread {
public:
    static ForkThread& instance() {
        static ForkThread* t = new ForkThread();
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
    ForkThread() {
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

std::vector<std::string> search_dirs() {
    const char* path = std::getenv("PATH");
    std::stringstream s(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::vector<std::string> dirs;
    std::string dir;
    while (std::getline(s, dir, ':')) dirs.push_back(dir.empty() ? "." : dir);
    return dirs;
}

// The paths a program name may stand for, in the order they are tried.
std::vector<std::string> candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    std::vector<std::string> out;
    for (const auto& dir : search_dirs()) out.push_back(dir + "/" + program);
    return out;
}

// A pipe for one stream: the child's end and this process's end.
struct StreamPipe {
    Fd child;
    Fd parent;
};

int open_pipe(Stream s, bool child_reads, StreamPipe& p) {
    if (s != Stream::Pipe) return 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.child = Fd(child_reads ? fds[0] : fds[1]);
    p.parent = Fd(child_reads ? fds[1] : fds[0]);
    return 0;
}

Launched fork_exec(const std::vector<std::string>& argv, const Options& opt) {
    Launched r;
    if (argv.empty() || argv[0].empty()) {
        r.error = ENOENT;
        return r;
    }
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    const std::vector<std::string> paths = candidates(argv[0]);
    std::vector<const char*> path_ptrs;
    for (const auto& p : paths) path_ptrs.push_back(p.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    StreamPipe in, out, err;
    for (auto [s, child_reads, pipe] : {std::tuple{opt.in, true, &in}, std::tuple{opt.out, false, &out},
                                        std::tuple{opt.err, false, &err}}) {
        if (int e = open_pipe(s, child_reads, *pipe); e != 0) {
            r.error = e;
            return r;
        }
    }
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        r.error = errno;
        return r;
    }
    Fd status_read(status_pipe[0]), status_write(status_pipe[1]);
    Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const int child_fd[3] = {
        opt.in == Stream::Pipe   ? in.child.get()
        : opt.in == Stream::Null ? null_fd.get()
                                 : -1,
        opt.out == Stream::Pipe   ? out.child.get()
        : opt.out == Stream::Null ? null_fd.get()
                                  : -1,
        opt.err == Stream::Pipe   ? err.child.get()
        : opt.err == Stream::Null ? null_fd.get()
                                  : -1,
    };
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (opt.die_with_client) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);  // this process died before the line above ran
        }
        for (int i = 0; i < 3; ++i)
            if (child_fd[i] >= 0) ::dup2(child_fd[i], i);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) ::sigaction(sig, &dfl, nullptr);
        // Keep the status pipe (close-on-exec) and drop every other inherited descriptor.
        const int keep = status_write.get();
        if (keep > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
        ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
        // As a PATH search does: a directory where the program is not found passes to the
        // next; one where it cannot be executed is remembered; any other error ends the search.
        int e = ENOENT;
        bool denied = false;
        for (const char* p : path_ptrs) {
            ::execv(p, args.data());
            e = errno;
            if (e == EACCES)
                denied = true;
            else if (e != ENOENT && e != ENOTDIR)
                break;
        }
        if (denied && (e == ENOENT || e == ENOTDIR)) e = EACCES;
        (void)!::write(keep, &e, sizeof e);
        ::_exit(127);
    }
    const int fork_errno = errno;
    status_write.reset();
    if (pid < 0) {
        r.error = fork_errno;
        return r;
    }
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(status_read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        // The program could not be executed: reap the child, which exited with 127.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        r.error = child_errno;
        return r;
    }
    r.pid = pid;
    r.in = std::move(in.parent);
    r.out = std::move(out.parent);
    r.err = std::move(err.parent);
    return r;
}

}  // namespace

Launched launch(const std::vector<std::string>& argv, const Options& options) {
    return ForkThread::instance().run([&] { return fork_exec(argv, options); });
}

std::optional<Exit> wait_exit(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, 0);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return std::nullopt;
    }
    Exit e;
    if (WIFEXITED(status))
        e.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        e.signal = WTERMSIG(status);
    return e;
}

void reap_in_background(pid_t pid) {
    std::thread([pid] { (void)wait_exit(pid); }).detach();
}

bool available(const std::string& program) {
    if (program.empty()) return false;
    for (const auto& p : candidates(program)) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace corvessa::utils::process
