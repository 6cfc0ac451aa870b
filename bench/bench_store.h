// A settings store for the benchmarks, in a temporary prefix: `ports` serial ports (listed in the
// file's own serial port key, each with a record, every other one connected) and `tables` tables.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/file_registry.h"
#include "store/settings.h"

namespace qor::bench {

class BenchStore {
 public:
  BenchStore(int ports, int tables) {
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
      const store::PortRecord r{p % 2 ? p : -1, 1 + p % std::max(tables, 1), 9600, 8, p % 3, p % 3, p % 5};
      const auto bytes = r.Encode();
      settings->values().Set(name, RegValue{kRegBinary, {bytes.begin(), bytes.end()}});
    }
    std::ofstream(dir_ / "hklm.reg") << SerializeRegHive(hive);

    backend_ = NewBackend();
  }
  BenchStore(const BenchStore&) = delete;
  BenchStore& operator=(const BenchStore&) = delete;
  ~BenchStore() { std::filesystem::remove_all(dir_); }

  RegistryBackend& backend() { return *backend_; }
  // A backend as a process that starts makes it: nothing of the file read yet.
  std::unique_ptr<FileRegistryBackend> NewBackend() const {
    FileRegistryOptions options;
    options.prefix = dir_;
    options.dev_root = dir_ / "dev";  // the serial port list is the file's
    return std::make_unique<FileRegistryBackend>(options);
  }
  std::filesystem::path defaultTable() const { return dir_ / "Defchardecode.cfg"; }
  std::filesystem::path file() const { return dir_ / "hklm.reg"; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<FileRegistryBackend> backend_;
};

}  // namespace qor::bench
