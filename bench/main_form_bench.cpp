// Creating the main window (its FormCreate loads everything) on a large store (256 ports, 255
// tables) and on an empty one (what a first start leaves: one table, no ports). Offscreen.
// Run: build/release/bench/main_form_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/file_registry.h"
#include "ui/main_form.h"

namespace {

using namespace qor;

class Store {
 public:
  explicit Store(int ports, int tables) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qor-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "dev");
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
      const auto bytes = store::PortRecord{p % 2 ? p : -1, 1, 9600, 8, 0, 0, p % 5}.Encode();
      settings->values().Set(name, RegValue{kRegBinary, {bytes.begin(), bytes.end()}});
    }
    std::ofstream(dir_ / "hklm.reg") << SerializeRegHive(hive);
    FileRegistryOptions options;
    options.prefix = dir_;
    options.dev_root = dir_ / "dev";
    backend_ = std::make_unique<FileRegistryBackend>(options);
  }
  ~Store() { std::filesystem::remove_all(dir_); }
  RegistryBackend& backend() { return *backend_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<FileRegistryBackend> backend_;
};

void BM_FormCreate(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    ui::TMainForm form(store.backend());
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
