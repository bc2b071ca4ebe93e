// The dispatcher's own cost, without a web view: a synchronous answer on the calling thread,
// and a task answer that goes through the shared pool and back.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "platform/app_handle.h"
#include "platform/runtime.h"
#include "state/app_state.h"

namespace {

// Measures a command's path through Dispatcher, from dispatch to the reply callback, with NullApp
// discarding emitted events. Both benchmarks set up the dispatcher, the shared state and the app
// outside the timed loop. The callbacks serialise the reply with dump(), so that cost is part of
// the figure; the second benchmark waits for its callback before starting the next iteration.
struct NullApp : corvessa::platform::AppHandle {
    std::string identifier() const override { return "com.core.valdorin"; }
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
};

void BM_DispatchSync(benchmark::State& s) {
    corvessa::lib::Dispatcher d(corvessa::lib::command_table(), corvessa::platform::runtime::spawn);
    auto st = std::make_shared<corvessa::state::AppState>();
    NullApp app;
    for (auto _ : s) {
        d.dispatch("get_version", nlohmann::ordered_json::object(), false, st, app,
                   [](corvessa::commands::Reply r) { benchmark::DoNotOptimize(r.value.dump()); });
    }
}
BENCHMARK(BM_DispatchSync);

void BM_DispatchTaskRoundTrip(benchmark::State& s) {
    corvessa::lib::Dispatcher d(corvessa::lib::command_table(), corvessa::platform::runtime::spawn);
    auto st = std::make_shared<corvessa::state::AppState>();
    NullApp app;
    std::mutex mu;
    std::condition_variable cv;
    for (auto _ : s) {
        // The callback writes to this local by reference, so the iteration must not end before the
        // wait below has seen it set.
        bool done = false;
        d.dispatch("get_connection_status", nlohmann::ordered_json::object(), false, st, app,
                   [&](corvessa::commands::Reply r) {
                       benchmark::DoNotOptimize(r.value.dump());
                       std::lock_guard lock(mu);
                       done = true;
                       // Notifying under the lock means the waiter cannot go on until the callback
                       // has finished with cv.
                       cv.notify_one();
                   });
        std::unique_lock lock(mu);
        // The predicate covers a reply that arrives before the wait begins, as well as spurious
        // wakeups.
        cv.wait(lock, [&] { return done; });
    }
}
// Wall time is used because the waiting thread spends little CPU time while the pool works.
BENCHMARK(BM_DispatchTaskRoundTrip)->UseRealTime();

}  // namespace
