// Application-data file: a whole save (serialise, scramble, write to a temporary file, flush,
// rename) plus a fresh load (read, check, decode, unscramble, parse) per iteration.
#include <stdlib.h>

#include <filesystem>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "platform/app_handle.h"
#include "state/encrypted_app_data.h"

namespace {

namespace fs = std::filesystem;
namespace ead = corvessa::state::encrypted_app_data;

class BenchHandle : public corvessa::platform::AppHandle {
public:
    explicit BenchHandle(fs::path dir) : dir_(std::move(dir)) {}
    std::string identifier() const override { return "com.core.valdorin"; }
    std::optional<fs::path> user_data_dir() const override { return dir_; }
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}

private:
    fs::path dir_;
};

void BM_AppDataSaveAndLoad(benchmark::State& state) {
    std::string tmpl = (fs::temp_directory_path() / "corvessa-appbench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    BenchHandle handle(dir);
    corvessa::platform::set_app_handle(&handle);
    ead::reset_manager_for_testing();
    (void)ead::ENCRYPTED_APP_DATA_MANAGER().save_credentials(
        {"token-0123456789abcdef", "Bearer abcdef0123456789", 1797469323});
    // A realistic record: a cached remote configuration of a few kilobytes in the metadata.
    (void)ead::ENCRYPTED_APP_DATA_MANAGER().set_metadata("oss_config", std::string(3000, 'c'));
    std::int64_t i = 0;
    for (auto _ : state) {
        auto st = ead::ENCRYPTED_APP_DATA_MANAGER().set_metadata(
            "best_api", "https://api-" + std::to_string(i++) + ".test");
        if (!st.ok()) state.SkipWithError("save failed");
        ead::reset_manager_for_testing();
        auto creds = ead::ENCRYPTED_APP_DATA_MANAGER().load_credentials();
        benchmark::DoNotOptimize(creds);
    }
    state.SetItemsProcessed(state.iterations());
    ead::reset_manager_for_testing();
    corvessa::platform::set_app_handle(nullptr);
    fs::remove_all(dir);
}
BENCHMARK(BM_AppDataSaveAndLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
