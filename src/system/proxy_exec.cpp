/*
 * Runs a command to its end or to its deadline and gathers both output streams into a ToolRun.
 * run_tool launches the child, drains its pipes with poll, kills it if the budget is used up, and
 * only then waits for its exit. Its outcome is told by the started, timed_out and exit_code fields
 * together, which describe() turns into an error text.
 */
#include "system/proxy_exec.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "utils/process.h"

namespace corvessa::system::proxy::exec {

namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    return s.substr(i);
}

}  // namespace

std::string ToolRun::describe(const std::string& program) const {
    // The order of the tests matters: exit_code is also -1 when the launch failed or the time ran
    // out, so those two cases must be answered before the code is looked at.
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
    utils::process::Launched child = utils::process::launch(argv);
    if (!child.ok()) {
        run.err = std::strerror(child.error);
        return run;
    }
    run.started = true;

    // One deadline covers the whole run. If 3000 of 5000 ms are gone, the next poll may wait 2000
    // ms, so a tool that keeps printing cannot extend its budget.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    bool out_open = true, err_open = true;
    char buf[4096];
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Also keeps a negative timeout away from poll, which would take it as "wait without
        // limit".
        if (left.count() <= 0) {
            run.timed_out = true;
            break;
        }
        // Both pipes are watched at once, because a child blocked on a full stderr pipe would
        // never finish stdout. The array is rebuilt each round so a closed stream is left out.
        pollfd fds[2];
        nfds_t n = 0;
        if (out_open) fds[n++] = pollfd{child.out.get(), POLLIN, 0};
        if (err_open) fds[n++] = pollfd{child.err.get(), POLLIN, 0};
        const int p = ::poll(fds, n, static_cast<int>(left.count()));
        if (p < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // A hang-up sets revents as well; the read then returns what is left and finally 0,
            // which closes that stream.
            if (fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            const bool is_out = fds[i].fd == child.out.get();
            if (got > 0) {
                (is_out ? run.out : run.err).append(buf, static_cast<std::size_t>(got));
                // The limit is 1 MiB for each stream.
                if (run.out.size() > (1u << 20) || run.err.size() > (1u << 20)) {
                    run.timed_out = true;  // a tool that floods its output is treated as stuck
                    out_open = err_open = false;
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                (is_out ? out_open : err_open) = false;
            }
        }
    }
    // The kill precedes the wait, which could otherwise last as long as a stuck child does.
    if (run.timed_out) ::kill(child.pid, SIGKILL);

    const auto end = utils::process::wait_exit(child.pid);
    // After a timeout, or without a normal exit code, exit_code keeps its -1 and succeeded() is
    // false.
    if (!run.timed_out && end && end->code) run.exit_code = *end->code;
    return run;
}

bool tool_available(const std::string& program) {
    return utils::process::available(program);
}

}  // namespace corvessa::system::proxy::exec
