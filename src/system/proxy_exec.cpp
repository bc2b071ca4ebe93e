#include "system/proxy_exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

extern char** environ;

namespace corvessa::system::proxy::exec {

namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    return s.substr(i);
}

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace

std::string ToolRun::describe(const std::string& program) const {
    if (!started) return fmt::format("{}: cannot be run: {}", program, trimmed(err));
    if (timed_out) return fmt::format("{}: did not finish in time", program);
    std::string e = trimmed(err);
    if (e.size() > 300) e.resize(300);
    if (exit_code < 0) return fmt::format("{}: ended abnormally{}{}", program, e.empty() ? "" : ": ", e);
    return fmt::format("{}: exit code {}{}{}", program, exit_code, e.empty() ? "" : ": ", e);
}

ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds budget) {
    ToolRun run;
    if (argv.empty()) {
        run.err = "empty command";
        return run;
    }
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        run.err = std::strerror(errno);
        return run;
    }
    Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        run.err = std::strerror(errno);
        return run;
    }
    Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        run.err = std::strerror(rc);
        return run;
    }
    run.started = true;
    out_w.reset();
    err_w.reset();

    const auto deadline = std::chrono::steady_clock::now() + budget;
    bool out_open = true, err_open = true;
    char buf[4096];
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (out_open) fds[n++] = pollfd{out_r.fd, POLLIN, 0};
        if (err_open) fds[n++] = pollfd{err_r.fd, POLLIN, 0};
        const int p = ::poll(fds, n, static_cast<int>(left.count()));
        if (p < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            const bool is_out = fds[i].fd == out_r.fd;
            if (got > 0) {
                (is_out ? run.out : run.err).append(buf, static_cast<std::size_t>(got));
                if (run.out.size() > (1u << 20) || run.err.size() > (1u << 20)) {
                    run.timed_out = true;  // a tool that floods its output is treated as stuck
                    out_open = err_open = false;
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                (is_out ? out_open : err_open) = false;
            }
        }
    }
    if (run.timed_out) ::kill(pid, SIGKILL);

    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, 0);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) {
            run.exit_code = -1;
            return run;
        }
    }
    if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

bool tool_available(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::stringstream s(dirs);
    std::string dir;
    while (std::getline(s, dir, ':')) {
        if (dir.empty()) dir = ".";
        const std::string full = dir + "/" + program;
        if (::access(full.c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace corvessa::system::proxy::exec
