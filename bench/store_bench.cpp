// Start-up load and save of a settings store, small (16 ports, 16 tables) and large (256 ports,
// 255 tables), and the fleet commands on the same stores: --export, and --import of a file that
// changes every port and table (as after a site visit) or nothing. The commands should take at
// most twice the window's save. And hostile imports of 16 MiB, with the peak memory of one import
// in a process of its own: each should be refused or done within 2.5 s and 200 MB.
// Run: build/release/bench/store_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench/bench_store.h"
#include "store/settings.h"
#include "store/settings_export.h"
#include "store/settings_import.h"
#include "tests/support/store_files.h"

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

// Hostile files just under the import's 16 MiB, each line as short as its kind allows.
enum Hostile {
  kEmptyValues,
  kAbsentDeletions,
  kUtf16Names,
  kLargestTaken,
  kDeleteAStoresValues,
  kDwordsTaken,          // as many dword values as the export can hold: the set-up of the next
  kChangeAStoresValues,  // each of those values changed
};

std::string HostileFile(Hostile shape) {
  constexpr std::size_t kLimit = store::kMaxSettingsFileSize;
  const std::string header = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n";
  std::string text = header;
  char line[64];
  // The largest taken: empty values, as many as the export can hold (each exports to 38 bytes).
  const std::size_t taken = 440000;
  const std::size_t dwords = 300000;  // each exports to 54 bytes
  for (std::size_t i = 0;; ++i) {
    int n = 0;
    switch (shape) {
      case kEmptyValues: n = std::snprintf(line, sizeof line, "\"v%07zu\"=hex:\n", i); break;
      case kAbsentDeletions: n = std::snprintf(line, sizeof line, "\"absent%07zu\"=-\n", i); break;
      case kUtf16Names: n = std::snprintf(line, sizeof line, "\"\u0436%07zu\"=dword:00000001\n", i); break;
      case kLargestTaken: n = i < taken ? std::snprintf(line, sizeof line, "\"v%07zu\"=hex:\n", i) : 0; break;
      case kDeleteAStoresValues: n = i < taken ? std::snprintf(line, sizeof line, "\"v%07zu\"=-\n", i) : 0; break;
      case kDwordsTaken: n = i < dwords ? std::snprintf(line, sizeof line, "\"v%07zu\"=dword:00000001\n", i) : 0; break;
      case kChangeAStoresValues:
        n = i < dwords ? std::snprintf(line, sizeof line, "\"v%07zu\"=dword:00000002\n", i) : 0;
        break;
    }
    // UTF-16 takes two bytes a character (the Cyrillic letter's two UTF-8 bytes too).
    const std::size_t weight = shape == kUtf16Names ? 2 * static_cast<std::size_t>(n - 1) : static_cast<std::size_t>(n);
    if (n == 0 || (shape == kUtf16Names ? 2 + 2 * text.size() : text.size()) + weight > kLimit) break;
    text.append(line, static_cast<std::size_t>(n));
  }
  return shape == kUtf16Names ? testing::Utf16Le(text) : text;
}

// The peak resident size, in MB, of a child process that does `work` once. It starts with what
// this process has resident (the file among it, as the command holds it), and no more: what the
// set-up freed goes back to the system first.
double PeakMegabytes(const std::function<void()>& work) {
  ::malloc_trim(0);
  const pid_t child = ::fork();
  if (child == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_HostileImport(benchmark::State& state) {
  const auto shape = static_cast<Hostile>(state.range(0));
  Store store(16, 16);
  if (shape == kDeleteAStoresValues || shape == kChangeAStoresValues) {  // a store that a largest import made
    const Hostile made = shape == kDeleteAStoresValues ? kLargestTaken : kDwordsTaken;
    const auto report = store::ImportSettings(*store.NewBackend(), HostileFile(made), store.defaultTable(), {false, true});
    if (report.outcome != store::ImportReport::kWritten) state.SkipWithError(("set-up: " + report.error).c_str());
  }
  const std::string file = HostileFile(shape);
  std::ifstream saved(store.file(), std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  const auto import = [&] {
    const auto backend = store.NewBackend();
    return store::ImportSettings(*backend, file, store.defaultTable(), {false, true});
  };
  const bool written = shape != kEmptyValues && shape != kAbsentDeletions && shape != kUtf16Names;
  state.counters["peak_MB"] = PeakMegabytes([&] { import(); });
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(store.file(), std::ios::binary) << before;  // each import starts from the same store
    state.ResumeTiming();
    const auto report = import();
    const bool as_expected = written ? report.outcome == store::ImportReport::kWritten
                                     : report.outcome == store::ImportReport::kRefused ||
                                           report.outcome == store::ImportReport::kUnchanged;
    if (!as_expected) state.SkipWithError(("import: " + report.error).c_str());
  }
  state.counters["file_MiB"] = static_cast<double>(file.size()) / (1 << 20);
}

BENCHMARK(BM_Load)->Args({16, 16})->Args({64, 64})->Args({256, 255})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Save)->Args({16, 16})->Args({64, 64})->Args({256, 255})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Export)->Args({16, 16})->Args({256, 255})->Unit(benchmark::kMicrosecond)->UseRealTime();
// The third argument: 1 when each import changes every port and table, 0 when it changes nothing.
BENCHMARK(BM_Import)->Args({16, 16, 1})->Args({256, 255, 1})->Args({256, 255, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
// Ports, and values of the file's own.
BENCHMARK(BM_ImportManyNames)->Args({1000, 1000})->Args({10000, 10000})->Unit(benchmark::kMillisecond)->UseRealTime();
// The shapes of Hostile: 1.1 M empty values, 1.3 M deletions of values that are not there, 560 k
// Cyrillic names in UTF-16, the largest file taken (440 k empty values), the deletion of those
// 440 k values from a store that holds them, 300 k dword values taken, and each of them changed
// in a store that holds them.
BENCHMARK(BM_HostileImport)->DenseRange(kEmptyValues, kChangeAStoresValues)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
