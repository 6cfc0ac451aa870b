// Start-up load and save of a settings store, small (16 ports, 16 tables) and large (256 ports,
// 255 tables). Run: build/release/bench/store_bench --benchmark_repetitions=9
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/file_registry.h"
#include "store/settings.h"

namespace {

using namespace qor;

class Store {
 public:
  Store(int ports, int tables) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qor-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "dev");
    FileRegistryOptions options;
    options.prefix = dir_;
    options.dev_root = dir_ / "dev";
    backend_ = std::make_unique<FileRegistryBackend>(options);

    RegHive hive;
    RegKey* serial = hive.Create({"HARDWARE", "DEVICEMAP", "SERIALCOMM"});
    RegKey* settings = hive.Create({"Software", "XU", "QOR", "SerialCfg"});
    settings->values().Set("TablesCount", RegValue{kRegDword, {static_cast<std::uint8_t>(tables), 0, 0, 0}});
    for (int k = 1; k <= tables; ++k) {
      settings->values().Set(store::TableValueName(k), RegValue{kRegBinary, std::vector<std::uint8_t>(256, k & 0xFF)});
    }
    for (int p = 1; p <= ports; ++p) {
      const std::string name = "COM" + std::to_string(p);
      serial->values().Set("\\Device\\Serial" + std::to_string(p - 1), MakeStringValue(name));
      const store::PortRecord r{p % 2 ? p : -1, 1 + p % tables, 9600, 8, p % 3, p % 3, p % 5};
      const auto bytes = r.Encode();
      settings->values().Set(name, RegValue{kRegBinary, {bytes.begin(), bytes.end()}});
    }
    std::ofstream(dir_ / "hklm.reg") << SerializeRegHive(hive);
  }
  ~Store() { std::filesystem::remove_all(dir_); }
  RegistryBackend& backend() { return *backend_; }
  std::filesystem::path defaultTable() const { return dir_ / "Defchardecode.cfg"; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<FileRegistryBackend> backend_;
};

void BM_Load(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    store::SettingsModel model;
    store::StartupLoad(store.backend(), store.defaultTable(), model);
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
