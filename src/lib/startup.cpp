/*
 * Keeps process-wide lists of start-up work: repairs, and tasks tagged with a stage, which go to
 * the shared pool when that stage is reached. A task registered after its stage has started waits
 * for another start of that stage.
 */
#include "lib/startup.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/runtime.h"
#include "utils/callback_list.h"

namespace corvessa::lib {

namespace {
std::mutex g_mu;
std::vector<std::pair<StartupStage, std::function<void(platform::AppHandle&)>>> g_tasks;
utils::CallbackList g_repairs;
}  // namespace

void register_startup_repair(std::function<void()> repair) {
    g_repairs.add(std::move(repair));
}

void run_startup_repairs() {
    g_repairs.run();
}

void register_startup_task(StartupStage stage, std::function<void(platform::AppHandle&)> task) {
    std::lock_guard lock(g_mu);
    g_tasks.emplace_back(stage, std::move(task));
}

void start_startup_tasks(StartupStage stage, platform::AppHandle& app) {
    std::vector<std::function<void(platform::AppHandle&)>> todo;
    {
        std::lock_guard lock(g_mu);
        // Entries stay in the list, so starting a stage twice runs its tasks twice.
        for (const auto& [s, t] : g_tasks) {
            if (s == stage) todo.push_back(t);
        }
    }
    // Spawned after the lock is released, so registering from a task cannot block on this loop.
    for (auto& t : todo) {
        // The handle is captured by reference and must outlive the task.
        platform::runtime::spawn([t = std::move(t), &app] { t(app); });
    }
}

}  // namespace corvessa::lib
