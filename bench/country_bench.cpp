// Node grouping on a large subscription (read, parse, group) beside a bare libyaml event pass
// over the same file, so the cost of our tree and matching can be read against the parser's.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/config/country.h"
#include "platform/app_handle.h"

namespace {

namespace fs = std::filesystem;
using corvessa::commands::config::country::get_nodes_grouped_by_country;

// Times country grouping of a generated subscription and, as a baseline, a libyaml loop over the
// same file. Both benchmarks share one Fixture, built on first use ahead of the timed loop: it
// makes a temporary tree, registers a BenchAppHandle whose directories lie in that tree, and
// writes the subscription there. The grouping call takes no path, so the handle has to be
// registered before it runs. The baseline opens the file by the path kept in the fixture.
class BenchAppHandle : public corvessa::platform::AppHandle {
public:
    explicit BenchAppHandle(fs::path root) : root_(std::move(root)) {}
    std::string identifier() const override { return "com.core.valdorin"; }
    std::optional<fs::path> user_data_dir() const override { return root_ / "data"; }
    std::optional<fs::path> user_config_dir() const override { return root_ / "config"; }
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}

private:
    fs::path root_;
};

// Names as panels write them: flags, Chinese and English place names, codes, line types, and
// a share that only the keyword rule recognises.
std::string node_name(int i) {
    // Twelve patterns, matched by the modulus below; adding one means changing both. For i = 15
    // the index is 3, giving "SG-15 高速".
    static const char* const kPatterns[] = {
        "🇭🇰 香港 IPLC {:02}", "🇺🇸 美国 洛杉矶 {:02}", "日本 Tokyo {:02}",    "SG-{:02} 高速",
        "Taiwan 台北 {:02}",  "德国 Frankfurt {:02}", "🇬🇧 London BGP {:02}", "韩国首尔 {:02}",
        "hk|IPLC|{:02}",      "Node US {:02}",        "新加坡 狮城 {:02}",   "剩余流量 {} GB",
    };
    // fmt::runtime is needed because the pattern is picked at run time and cannot be checked at
    // compile time.
    return fmt::format(fmt::runtime(kPatterns[i % 12]), i);
}

// Builds the YAML text with values derived from the index, so repeated runs get identical input.
// Node 5 becomes a trojan entry with port 10005 and 0005 in its uuid; ports stay within 10000 to
// 59999, and the modulus keeps the uuid group at four hex digits.
std::string generate_subscription(int nodes) {
    std::string out = "mixed-port: 7890\nallow-lan: false\nmode: rule\nproxies:\n";
    static const char* const kTypes[] = {"vmess", "trojan", "ss", "vless"};
    for (int i = 0; i < nodes; ++i) {
        out += fmt::format(
            "  - name: \"{}\"\n"
            "    type: {}\n"
            "    server: node{}.edge.example.net\n"
            "    port: {}\n"
            "    uuid: 6f1b2c3d-{:04x}-4e5f-8a9b-0c1d2e3f4a5b\n"
            "    udp: true\n"
            "    tls: true\n"
            "    network: ws\n"
            "    ws-opts: {{path: /ray/{}}}\n",
            node_name(i), kTypes[i % 4], i, 10000 + i % 50000, i % 65536, i);
    }
    // The group lists the same node_name results as the proxies above, so its members refer to
    // entries that exist.
    out += "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n";
    for (int i = 0; i < nodes; ++i) out += fmt::format("      - \"{}\"\n", node_name(i));
    return out;
}

struct Fixture {
    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "corvessa-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        // mkdtemp replaces the X characters in tmpl in place, so the real directory name can be
        // read only after the call.
        root = tmpl;
        handle = std::make_unique<BenchAppHandle>(root);
        corvessa::platform::set_app_handle(handle.get());
        // This path must agree with BenchAppHandle: user_data_dir() followed by identifier().
        file = root / "data" / "com.core.valdorin" / "sub.yaml";
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the file is completely
        // flushed before a benchmark opens it.
        std::ofstream(file, std::ios::binary) << generate_subscription(10000);
    }
    ~Fixture() {
        // Unregister first: handle is destroyed after this body, and the global registration would
        // otherwise point to a dead object.
        corvessa::platform::set_app_handle(nullptr);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    fs::path file;
    std::unique_ptr<BenchAppHandle> handle;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_GroupNodesByCountry(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto grouped = get_nodes_grouped_by_country();
        // The expected total must equal the count given to generate_subscription, so a run that
        // loses nodes is reported as an error instead of a fast time.
        if (!grouped.ok() || grouped->total_count != 10000) state.SkipWithError("grouping failed");
        benchmark::DoNotOptimize(grouped);
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(f.file));
}
BENCHMARK(BM_GroupNodesByCountry)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor: read the same file and run libyaml's parser over it without building anything.
void BM_BareLibyamlEventPass(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        std::ifstream in(f.file, std::ios::binary);
        std::ostringstream buf;
        buf << in.rdbuf();
        const std::string text = std::move(buf).str();
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        // libyaml reads straight from this buffer without copying it, so text must outlive the
        // parser.
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        std::size_t scalars = 0;
        for (bool done = false; !done;) {
            yaml_event_t event;
            // A failed parse leaves no event to delete; the break leaves the inner loop only, so
            // the parser is still released below.
            if (!yaml_parser_parse(&parser, &event)) {
                state.SkipWithError("libyaml failed");
                break;
            }
            scalars += event.type == YAML_SCALAR_EVENT;
            done = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
        }
        yaml_parser_delete(&parser);
        benchmark::DoNotOptimize(scalars);
    }
}
BENCHMARK(BM_BareLibyamlEventPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
