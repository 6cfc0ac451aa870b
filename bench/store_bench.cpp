// Start-up load and save of a settings store, small (16 ports, 16 tables) and large (256 ports,
// 255 tables). Run: build/release/bench/store_bench --benchmark_repetitions=9
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "bench/bench_store.h"
#include "store/settings.h"

namespace {

using namespace qor;

using Store = bench::BenchStore;

void BM_Load(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    const auto backend = store.NewBackend();  // a start-up reads the file afresh
    store::SettingsModel model;
    store::StartupLoad(*backend, store.defaultTable(), model);
    if (model.ports.port_count() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("ports missing");
    benchmark::DoNotOptimize(model);
  }
}

void BM_Save(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  store::SettingsModel model;
  store::StartupLoad(store.backend(), store.defaultTable(), model);
  for (auto _ : state) {
    const auto result = store::SaveSettings(store.backend(), model);
    if (!result.ok) state.SkipWithError(result.error.c_str());
  }
}

BENCHMARK(BM_Load)->Args({16, 16})->Args({64, 64})->Args({256, 255})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Save)->Args({16, 16})->Args({64, 64})->Args({256, 255})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
