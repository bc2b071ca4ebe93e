// Runs one desktop tool (gsettings, dconf, kwriteconfig5, ...) with an argument vector and
// collects what it prints. No shell is involved: the program is found on PATH and receives
// its arguments exactly as given. Standard input is /dev/null; a tool that outlives its time
// budget is killed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace corvessa::system::proxy::exec {

struct ToolRun {
    bool started = false;    // the program could be launched
    bool timed_out = false;  // killed after the budget
    int exit_code = -1;      // when it ended normally; -1 otherwise
    std::string out;         // standard output
    std::string err;         // standard error, or why it could not be launched

    bool succeeded() const { return started && !timed_out && exit_code == 0; }
    // "gsettings: exit code 1: No such schema ..." for error texts.
    std::string describe(const std::string& program) const;
};

ToolRun run_tool(const std::vector<std::string>& argv,
                 std::chrono::milliseconds budget = std::chrono::milliseconds(5000));

// Whether a program of that name can be found on PATH and executed.
bool tool_available(const std::string& program);

}  // namespace corvessa::system::proxy::exec
