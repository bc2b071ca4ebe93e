// Building "runtime.yaml" from a generated 10,000-node subscription (about 2 MB), beside a bare
// libyaml pass that parses the same file and emits every event straight back: the floor that
// any read-edit-write of the document stands on.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <yaml.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/config/runtime.h"
#include "platform/app_handle.h"

namespace {

namespace fs = std::filesystem;

// Times generate_runtime_config on a large generated subscription, next to a libyaml loop that
// copies the same file event by event. home() builds one Home on first use: it writes the text
// from make_subscription to sub.yaml in a temporary tree and registers its BenchApp, whose paths
// lead there. This happens ahead of the timed loops, so generating the input is not measured. Both
// benchmarks base their throughput on the size of that input, while the libyaml loop writes its
// own result to bare.yaml beside it.
std::string make_subscription() {
    constexpr int kProxies = 10'000;
    static const char* kTypes[] = {"ss", "vmess", "trojan", "hysteria2"};
    static const char* kRegions[] = {"🇭🇰 香港", "🇯🇵 日本", "🇸🇬 新加坡", "🇺🇸 美国"};
    std::string out;
    out.reserve(2'300'000);
    out +=
        "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\nexternal-controller: "
        "127.0.0.1:9090\n";
    out += "dns:\n  enable: true\n  nameserver: [114.114.114.114]\n";
    out += "proxies:\n";
    for (int i = 0; i < kProxies; ++i) {
        // Values follow from the index. Proxy 1 is named "🇯🇵 日本 00001", has type vmess and port
        // 10001, and its password starts 9e3779b1-0001. The unsigned product wraps at 32 bits, so
        // the first group always has eight hex digits.
        out += fmt::format(
            "  - name: \"{} {:05}\"\n    type: {}\n    server: n{}.edge{}.example.net\n    port: {}\n"
            "    cipher: aes-256-gcm\n    password: \"{:08x}-{:04x}-4c1d-9e2f\"\n    udp: true\n",
            kRegions[i % 4], i, kTypes[i % 4], i, i % 97, 10000 + i % 50000, i * 2654435761u, i % 65536);
    }
    out += "proxy-groups:\n";
    for (const char* g : {"🚀 节点选择", "♻️ 自动选择"}) {
        out += fmt::format("  - name: {}\n    type: select\n    proxies:\n", g);
        // The step of 4 keeps i % 4 at zero, so each group lists 2,500 names, all from the first
        // region, and each matches a proxy written above.
        for (int i = 0; i < kProxies; i += 4)
            out += fmt::format("      - \"{} {:05}\"\n", kRegions[i % 4], i);
    }
    out += "rules:\n";
    for (int i = 0; i < 2000; ++i)
        out += fmt::format("  - DOMAIN-SUFFIX,site-{}.example.com,🚀 节点选择\n", i);
    out += "  - MATCH,🚀 节点选择\n";
    return out;
}

// Home fills in data and config once the temporary directory exists; until then both paths are
// empty.
class BenchApp : public corvessa::platform::AppHandle {
public:
    std::string identifier() const override { return "com.core.valdorin"; }
    std::optional<fs::path> user_data_dir() const override { return data; }
    std::optional<fs::path> user_config_dir() const override { return config; }
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
    fs::path data, config;
};

// Owns the temporary tree and the registered handle. The paths in app are set before registration,
// and the destructor clears the registration while app is still alive.
struct Home {
    fs::path root;
    fs::path sub;
    std::size_t bytes = 0;
    BenchApp app;
    Home() {
        std::string tmpl = (fs::temp_directory_path() / "corvessa-bench-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        app.data = root / "data";
        app.config = root / "config";
        fs::create_directories(app.data / "com.core.valdorin");
        sub = app.data / "com.core.valdorin" / "sub.yaml";
        const std::string text = make_subscription();
        // Counts UTF-8 bytes, not characters, so it equals the size of the file on disk.
        bytes = text.size();
        std::ofstream(sub, std::ios::binary) << text;
        // Registered last, when the directories and the subscription are already in place.
        corvessa::platform::set_app_handle(&app);
    }
    ~Home() {
        corvessa::platform::set_app_handle(nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Home& home() {
    static Home h;
    return h;
}

// Output callback for libyaml, which may call it many times for one document as its buffer fills,
// hence the append. Returning 1 reports success; 0 would make the emitter fail.
int write_to_string(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer), size);
    return 1;
}

void BM_GenerateRuntimeConfig(benchmark::State& state) {
    Home& h = home();
    for (auto _ : state) {
        // The result is empty on success and otherwise holds the error text, so a true value here
        // means failure.
        auto err = corvessa::commands::config::runtime::generate_runtime_config();
        if (err) {
            state.SkipWithError(err->c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * h.bytes));
    state.counters["MB"] = static_cast<double>(h.bytes) / 1e6;
}
BENCHMARK(BM_GenerateRuntimeConfig)->Unit(benchmark::kMillisecond);

// Read the file, parse it with libyaml and emit each event at once into a string, write it out.
void BM_BareLibyamlParseEmit(benchmark::State& state) {
    Home& h = home();
    const fs::path out_path = h.sub.parent_path() / "bare.yaml";
    for (auto _ : state) {
        std::ifstream in(h.sub, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        yaml_parser_t parser;
        yaml_emitter_t emitter;
        yaml_parser_initialize(&parser);
        yaml_emitter_initialize(&emitter);
        std::string out;
        // Half as much again as the input leaves room for block style, which can take more space
        // than flow style, and avoids regrowing the string in the loop.
        out.reserve(text.size() + text.size() / 2);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        yaml_emitter_set_output(&emitter, write_to_string, &out);
        // Without this the emitter would write the Chinese names and flags as escape sequences,
        // which changes both the work and the output size.
        yaml_emitter_set_unicode(&emitter, 1);
        for (;;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event)) {
                state.SkipWithError("libyaml parse failed");
                break;
            }
            // Must be read before the emit call, which takes ownership of the event. For the same
            // reason no yaml_event_delete follows, even when emitting fails.
            const bool end = event.type == YAML_STREAM_END_EVENT;
            // Flow collections are emitted in block style, as the program's writer does.
            if (event.type == YAML_SEQUENCE_START_EVENT)
                event.data.sequence_start.style = YAML_BLOCK_SEQUENCE_STYLE;
            if (event.type == YAML_MAPPING_START_EVENT)
                event.data.mapping_start.style = YAML_BLOCK_MAPPING_STYLE;
            if (!yaml_emitter_emit(&emitter, &event)) {
                state.SkipWithError("libyaml emit failed");
                break;
            }
            // Leaves the loop only after the stream end has been emitted, as that event flushes
            // the remaining output into out.
            if (end) break;
        }
        yaml_emitter_delete(&emitter);
        yaml_parser_delete(&parser);
        // The file write lies inside the timed loop, as does the read at its start.
        std::ofstream(out_path, std::ios::binary | std::ios::trunc) << out;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * h.bytes));
}
BENCHMARK(BM_BareLibyamlParseEmit)->Unit(benchmark::kMillisecond);

}  // namespace
