// get_proxy_groups and test_all_delay with 10,000 nodes served by the stand-in core. Each is
// timed end to end (the core's own answer included) and, on an answer captured once, for the
// client's part alone: parsing the /proxies answer, ordering the groups, collecting the names to
// test and summarising 10,000 delay results.
//
// The stand-in is found at testbed/core/mihomo beside this executable (the build tree), or at
// $CORVESSA_BENCH_CORE. Runs in a temporary home; everything stays on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/proxy.h"
#include "core/manager.h"
#include "core/records.h"
#include "platform/app_handle.h"

namespace {

namespace fs = std::filesystem;
using corvessa::core::manager::CORE_MANAGER;
namespace proxy = corvessa::commands::proxy;

constexpr int kNodes = 10000;
constexpr const char* kTestUrl = "http://www.gstatic.com/generate_204";

class BenchApp : public corvessa::platform::AppHandle {
public:
    std::string identifier() const override { return "com.core.valdorin"; }
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
};

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

fs::path standin_path() {
    if (const char* p = std::getenv("CORVESSA_BENCH_CORE")) return p;
    return fs::read_symlink("/proc/self/exe").parent_path() / "testbed" / "core" / "mihomo";
}

// The stand-in core with 10,000 nodes (each answering its delay test after 1 ms) in one selector
// group, plus a second small group; started once for every benchmark of this file.
class Core {
public:
    static Core* get() {
        static Core* core = [] {
            auto* c = new Core();
            if (!c->start()) {
                delete c;
                return static_cast<Core*>(nullptr);
            }
            std::atexit([] { (void)CORE_MANAGER().stop(); });
            return c;
        }();
        return core;
    }

    std::string proxies_text;  // a /proxies answer captured once
    corvessa::core::api::ProxyMap proxies;
    std::optional<proxy::DelaySummary> last_summary;

private:
    bool start() {
        const fs::path core = standin_path();
        if (!fs::exists(core)) return false;
        root_ = fs::temp_directory_path() / ("corvessa-bench-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        corvessa::platform::set_app_handle(&app_);

        const std::uint16_t controller = free_port();
        std::string yaml = "mixed-port: " + std::to_string(free_port()) +
                           "\nexternal-controller: 127.0.0.1:" + std::to_string(controller) + "\nproxies:\n";
        std::string members;
        for (int i = 0; i < kNodes; ++i) {
            const std::string name = "node-" + std::to_string(i);
            yaml += "  - {name: " + name +
                    ", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: x, x-delay: 1}\n";
            members += (i ? ", " : "") + name;
        }
        yaml += "proxy-groups:\n  - {name: Proxy, type: select, proxies: [" + members +
                "]}\n  - {name: Small, type: select, proxies: [node-0, node-1]}\nrules:\n  - MATCH,Proxy\n";
        const fs::path cfg = root_ / "core" / "config.yaml";
        fs::create_directories(cfg.parent_path());
        std::ofstream(cfg) << yaml;

        CORE_MANAGER().set_resolver([core]() -> corvessa::Result<fs::path> { return core; });
        CORE_MANAGER().set_api_config("http://127.0.0.1:" + std::to_string(controller), std::nullopt);
        if (!CORE_MANAGER().start(cfg).ok()) return false;

        const auto api = CORE_MANAGER().api();
        auto resp = api.send(api.request(corvessa::utils::http::Method::Get, "/proxies"));
        if (!resp.ok()) return false;
        proxies_text = resp.value().body;
        auto parsed = corvessa::core::api::read_proxies_response(proxies_text);
        if (!parsed.ok()) return false;
        proxies = std::move(*parsed.value);
        return true;
    }

    fs::path root_;
    BenchApp app_;
};

#define REQUIRE_CORE(state)                                          \
    Core* core = Core::get();                                        \
    if (core == nullptr) {                                           \
        state.SkipWithError("stand-in core not found or not ready"); \
        return;                                                      \
    }

// The whole command: the core's answer of about 10,000 records, its transfer, parse and ordering.
void BM_GetProxyGroups_EndToEnd(benchmark::State& state) {
    REQUIRE_CORE(state);
    for (auto _ : state) {
        auto groups = proxy::get_proxy_groups();
        if (!groups.ok()) state.SkipWithError("get_proxy_groups failed");
        benchmark::DoNotOptimize(groups);
    }
    state.counters["nodes"] = kNodes;
    state.counters["answer_bytes"] = static_cast<double>(core->proxies_text.size());
}
BENCHMARK(BM_GetProxyGroups_EndToEnd)->Unit(benchmark::kMillisecond);

// The client's part on the captured answer: parse into records, then order the groups.
void BM_GetProxyGroups_ParseAndOrder(benchmark::State& state) {
    REQUIRE_CORE(state);
    for (auto _ : state) {
        auto parsed = corvessa::core::api::read_proxies_response(core->proxies_text);
        auto groups = proxy::order_groups(*parsed.value);
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(BM_GetProxyGroups_ParseAndOrder)->Unit(benchmark::kMillisecond);

void BM_GetProxyGroups_OrderOnly(benchmark::State& state) {
    REQUIRE_CORE(state);
    for (auto _ : state) {
        auto groups = proxy::order_groups(core->proxies);
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(BM_GetProxyGroups_OrderOnly)->Unit(benchmark::kMillisecond);

// 10,000 delay tests side by side through the core (each answer after 1 ms in the core).
void BM_TestAllDelay_EndToEnd(benchmark::State& state) {
    REQUIRE_CORE(state);
    // Every run must report every delay: the worst run's failures are the figure.
    double worst_failed = 0;
    for (auto _ : state) {
        auto summary = proxy::test_all_delay(std::string("Proxy"), std::string(kTestUrl), 5000);
        if (!summary.ok()) {
            state.SkipWithError("test_all_delay failed");
            return;
        }
        core->last_summary = summary.value();
        worst_failed = std::max(worst_failed, static_cast<double>(core->last_summary->failed_count));
    }
    if (core->last_summary) {
        state.counters["results"] = static_cast<double>(core->last_summary->results.size());
        state.counters["success"] = core->last_summary->success_count;
        state.counters["failed"] = worst_failed;
    }
}
BENCHMARK(BM_TestAllDelay_EndToEnd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The bookkeeping around the tests on the captured answer: picking the group's members, and
// counting and sorting 10,000 results (delays spread so the sort has work to do).
void BM_TestAllDelay_Bookkeeping(benchmark::State& state) {
    REQUIRE_CORE(state);
    std::vector<proxy::DelayResult> results;
    const auto& all = *core->proxies.at("Proxy").all;
    for (std::size_t i = 0; i < all.size(); ++i)
        results.push_back({all[i], i % 17 == 0 ? -1 : static_cast<std::int32_t>((i * 7919) % 3000 + 1)});
    for (auto _ : state) {
        std::vector<std::string> names = *core->proxies.at("Proxy").all;
        benchmark::DoNotOptimize(names);
        auto summary = proxy::summarise(results);
        benchmark::DoNotOptimize(summary);
    }
    state.counters["results"] = static_cast<double>(results.size());
}
BENCHMARK(BM_TestAllDelay_Bookkeeping)->Unit(benchmark::kMillisecond);

}  // namespace
