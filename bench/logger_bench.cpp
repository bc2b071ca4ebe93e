// Log lines per second: through the scrambling writer alone, and whole events (filter check,
// JSON formatting, scrambling, file write) through the installed pipeline.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <benchmark/benchmark.h>

#include "utils/log_writer.h"
#include "utils/logger.h"

namespace {

namespace fs = std::filesystem;
namespace lg = corvessa::utils::logger;

fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "corvessa-logbench-XXXXXX").string();
    return ::mkdtemp(tmpl.data());
}

void BM_ScramblingSinkLine(benchmark::State& state) {
    const fs::path dir = make_temp_dir();
    {
        auto appender = lg::RollingFileAppender::create(dir, "bench", "log");
        lg::EncryptedWriterFactory factory(std::move(*appender));
        const std::string line =
            R"({"timestamp":"2026-12-17T01:02:03.123456Z","level":"INFO","fields":{"message":"[ProxyGuard] system proxy verified","port":7890},"target":"corvessa_lib::system::proxy","filename":"src/system/proxy.cpp","line_number":214})"
            "\n";
        for (auto _ : state) {
            auto ec = factory.make_writer().write(line);
            benchmark::DoNotOptimize(ec);
        }
        state.SetItemsProcessed(state.iterations());
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_ScramblingSinkLine);

// The floor: the same line appended with one write() per line, unscrambled. The sink makes the
// same single system call per line, so its rate cannot exceed this one on the same disk.
void BM_RawAppendWrite(benchmark::State& state) {
    const fs::path dir = make_temp_dir();
    const fs::path file = dir / "raw.log";
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const std::string line(290, 'a');
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    }
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
    fs::remove_all(dir);
}
BENCHMARK(BM_RawAppendWrite);

void BM_LogEventThroughPipeline(benchmark::State& state) {
    const fs::path dir = make_temp_dir();
    lg::detail::reset_for_testing();
    (void)lg::init_logger({lg::Level::Info, dir, false, true});
    int port = 7890;
    for (auto _ : state) {
        CLOG_INFO_F(({{"port", port}, {"mode", "rule"}}), "[ProxyGuard] system proxy verified on port {}",
                    port);
    }
    state.SetItemsProcessed(state.iterations());
    lg::detail::reset_for_testing();
    fs::remove_all(dir);
}
BENCHMARK(BM_LogEventThroughPipeline);

void BM_LogEventFilteredOut(benchmark::State& state) {
    const fs::path dir = make_temp_dir();
    lg::detail::reset_for_testing();
    (void)lg::init_logger({lg::Level::Info, dir, false, true});
    int i = 0;
    for (auto _ : state) {
        CLOG_DEBUG("not written {}", i++);
    }
    state.SetItemsProcessed(state.iterations());
    lg::detail::reset_for_testing();
    fs::remove_all(dir);
}
BENCHMARK(BM_LogEventFilteredOut);

}  // namespace
