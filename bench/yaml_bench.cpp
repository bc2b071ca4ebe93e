// YAML layer against a bare libyaml event pass over the same generated subscription
// (10,000 proxies, proxy groups naming them, rules; about 2.2 MB).
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <string>

#include <fmt/format.h>

#include "utils/yaml.h"

namespace {

// Times parsing and emitting in the YAML layer on text held in memory, with a bare libyaml loop
// for comparison. The text is built once, by the first call, and the benchmarks fetch it before
// their loops, so they work on identical bytes and do not time the generation or any file access.
// The two tree-parsing benchmarks differ in whether freeing the tree counts, and the emit
// benchmark reuses one tree parsed beforehand.
const std::string& subscription() {
    static const std::string text = [] {
        constexpr int kProxies = 10'000;
        static const char* kTypes[] = {"ss", "vmess", "trojan", "hysteria2"};
        static const char* kRegions[] = {"🇭🇰 香港", "🇯🇵 日本", "🇸🇬 新加坡", "🇺🇸 美国"};
        std::string out;
        out.reserve(2'200'000);
        out += "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\n";
        out += "external-controller: 127.0.0.1:9090\n";
        out += "proxies:\n";
        for (int i = 0; i < kProxies; ++i) {
            // The last password group multiplies in 64 bits with wraparound, then takes the
            // remainder, so it stays below 2^48 and fits twelve hex digits. Proxy 0 gets
            // 00000000-0000-4c1d-9e2f-000000000000.
            out += fmt::format(
                "  - name: \"{} {:05}\"\n"
                "    type: {}\n"
                "    server: n{}.edge{}.example.net\n"
                "    port: {}\n"
                "    cipher: aes-256-gcm\n"
                "    password: \"{:08x}-{:04x}-4c1d-9e2f-{:012x}\"\n"
                "    udp: true\n",
                kRegions[i % 4], i, kTypes[i % 4], i, i % 97, 10000 + i % 50000, i * 2654435761u, i % 65536,
                static_cast<unsigned long long>(i) * 11400714819323198485ull % 0xFFFFFFFFFFFFull);
        }
        out += "proxy-groups:\n";
        const char* groups[] = {"🚀 节点选择", "♻️ 自动选择"};
        for (const char* g : groups) {
            out += fmt::format("  - name: {}\n    type: select\n    proxies:\n", g);
            // Every fourth index gives 2,500 members per group, and the name format must stay the
            // same as in the proxies above for them to match.
            for (int i = 0; i < kProxies; i += 4)
                out += fmt::format("      - \"{} {:05}\"\n", kRegions[i % 4], i);
        }
        out += "rules:\n";
        for (int i = 0; i < 2000; ++i)
            out += fmt::format("  - DOMAIN-SUFFIX,site-{}.example.com,🚀 节点选择\n", i);
        out += "  - MATCH,🚀 节点选择\n";
        return out;
    }();
    return text;
}

// Pulls events until the stream end and builds nothing. Setting up and deleting the parser falls
// inside the timed loop, since a parser serves one pass over its input.
void BM_LibyamlEventPass(benchmark::State& state) {
    const std::string& text = subscription();
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        std::size_t events = 0;
        for (;;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event)) {
                state.SkipWithError("libyaml parse failed");
                break;
            }
            // Saved first because yaml_event_delete clears the event, after which its type no
            // longer tells that the stream has ended.
            const bool end = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
            // The count includes the stream end event; passing it to DoNotOptimize below gives the
            // loop a result that must be kept.
            ++events;
            if (end) break;
        }
        yaml_parser_delete(&parser);
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_LibyamlEventPass)->Unit(benchmark::kMillisecond);

// Tree building alone: each tree is freed outside the timed region.
void BM_YamlParseTree(benchmark::State& state) {
    const std::string& text = subscription();
    for (auto _ : state) {
        auto node = corvessa::utils::yaml::parse(text);
        if (!node.ok()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(node);
        // The tree has to go while the clock is stopped: moving it into the inner scope frees it
        // there, whereas node itself would be destroyed after timing resumes.
        state.PauseTiming();
        { auto dropped = std::move(node); }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_YamlParseTree)->Unit(benchmark::kMillisecond);

// What a caller pays in all: building the tree and freeing it.
void BM_YamlParseAndFree(benchmark::State& state) {
    const std::string& text = subscription();
    for (auto _ : state) {
        auto node = corvessa::utils::yaml::parse(text);
        if (!node.ok()) state.SkipWithError("parse failed");
        // node is destroyed at the end of the iteration with the clock still running, which is the
        // difference from BM_YamlParseTree.
        benchmark::DoNotOptimize(node);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_YamlParseAndFree)->Unit(benchmark::kMillisecond);

// The tree is parsed once outside the loop and only read inside it. If that parse fails, the
// function returns before the loop, because *node would have no value to emit.
void BM_YamlEmit(benchmark::State& state) {
    const auto node = corvessa::utils::yaml::parse(subscription());
    if (!node.ok()) {
        state.SkipWithError("parse failed");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = corvessa::utils::yaml::emit(*node);
        if (!out.ok()) state.SkipWithError("emit failed");
        // Keeps the size of the latest output, or 0 after a failure. The throughput below
        // therefore counts bytes written, not bytes of the source text, and relies on the same
        // tree giving the same size each time.
        bytes = out.ok() ? out->size() : 0;
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_YamlEmit)->Unit(benchmark::kMillisecond);

}  // namespace
