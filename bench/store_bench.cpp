// Start-up load and save of a settings store, small (16 ports, 16 tables) and large (256 ports,
// 255 tables), and the fleet commands on the same stores: --export, and --import of a file that
// changes every port and table (as after a site visit) or nothing. The commands should take at
// most twice the window's save. Run: build/release/bench/store_bench --benchmark_repetitions=9
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "bench/bench_store.h"
#include "store/settings.h"
#include "store/settings_export.h"
#include "store/settings_import.h"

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

void BM_Export(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    const auto backend = store.NewBackend();  // a command reads the file afresh
    std::string why;
    const auto bytes = store::ExportSettingsKey(*backend, why);
    if (!bytes) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(bytes);
  }
}

// The settings key as exported, and the same with every port's baud rate and every table changed.
std::pair<std::string, std::string> TwoExports(Store& store) {
  std::string why;
  const std::string first = *store::ExportSettingsKey(store.backend(), why);
  store::SettingsModel model;
  store::StartupLoad(store.backend(), store.defaultTable(), model);
  for (auto& tab : model.tables) tab.table[200] ^= 1;
  for (std::size_t i = 0; i < model.ports.port_count(); ++i) {
    store::TreeNode& port = *model.ports.port(i);
    if (port.has_children()) port.child(2)->child(0)->set_text("19200");
  }
  store::SaveSettings(store.backend(), model);
  const std::string second = *store::ExportSettingsKey(store.backend(), why);
  return {first, second};
}

void BM_Import(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const auto [first, second] = TwoExports(store);
  const bool changes = state.range(2) != 0;
  bool which = false;
  for (auto _ : state) {
    if (changes) which = !which;  // each import undoes the one before
    const auto backend = store.NewBackend();
    const auto report = store::ImportSettings(*backend, which ? first : second, store.defaultTable(), {false, true});
    const auto expected = changes ? store::ImportReport::kWritten : store::ImportReport::kUnchanged;
    if (report.outcome != expected) state.SkipWithError(("import: " + report.error).c_str());
  }
}

// A dry run of a file that names every one of the machine's ports and as many values again of its
// own: the names are matched against the port list once each, so the time grows with the file.
void BM_ImportManyNames(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  Store store(ports, 1);
  std::string file = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n";
  for (int p = 1; p <= ports; ++p) {
    file += "\"COM" + std::to_string(p) + "\"=hex:ff,ff,ff,ff,01,00,00,00,80,25,00,00,08,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00\n";
  }
  for (int v = 0; v < state.range(1); ++v) file += "\"Value-" + std::to_string(v) + "\"=dword:00000001\n";
  for (auto _ : state) {
    const auto backend = store.NewBackend();
    const auto report = store::ImportSettings(*backend, file, store.defaultTable(), {true, true});
    if (report.outcome != store::ImportReport::kDryRun) state.SkipWithError(("import: " + report.error).c_str());
  }
}

BENCHMARK(BM_Load)->Args({16, 16})->Args({64, 64})->Args({256, 255})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Save)->Args({16, 16})->Args({64, 64})->Args({256, 255})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Export)->Args({16, 16})->Args({256, 255})->Unit(benchmark::kMicrosecond)->UseRealTime();
// The third argument: 1 when each import changes every port and table, 0 when it changes nothing.
BENCHMARK(BM_Import)->Args({16, 16, 1})->Args({256, 255, 1})->Args({256, 255, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
// Ports, and values of the file's own.
BENCHMARK(BM_ImportManyNames)->Args({1000, 1000})->Args({10000, 10000})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
