// Creating the main window (its FormCreate loads everything) on a large store (256 ports, 255
// tables) and on an empty one (what a first start leaves: one table, no ports). Offscreen.
// Run: build/release/bench/main_form_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <QApplication>

#include "bench/bench_store.h"
#include "ui/main_form.h"

namespace {

using namespace qor;

using Store = bench::BenchStore;

void BM_FormCreate(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    const auto backend = store.NewBackend();  // a start-up reads the file afresh
    ui::TMainForm form(*backend);
    if (form.model().ports.port_count() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("ports");
  }
}

BENCHMARK(BM_FormCreate)->Args({0, 1})->Args({256, 255})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
