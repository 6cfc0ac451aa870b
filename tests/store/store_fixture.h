// Stores for the load and save tests: a temporary prefix whose hklm.reg is written from a small
// .reg text, the serial port list taken from that file, and a default table file beside it.
#pragma once

#include <gtest/gtest.h>


#include "platform/file_registry.h"
#include "store/settings.h"
#include "tests/support/store_files.h"
#include "tests/support/temp_dir.h"

namespace qor::testing {

inline Bytes RecordBytes(const store::PortRecord& r, std::size_t size = 28) {
  const auto all = r.Encode();
  return Bytes(all.begin(), all.begin() + static_cast<long>(size));
}

inline Bytes Filled(std::size_t n, std::uint8_t byte) { return Bytes(n, byte); }

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    std::filesystem::create_directories(prefix());
  }

  std::filesystem::path prefix() const { return dir_ / "prefix"; }
  std::filesystem::path file() const { return prefix() / "hklm.reg"; }
  std::filesystem::path defaultTableFile() const { return dir_ / "Defchardecode.cfg"; }

  // Writes hklm.reg: the header, then `body`.
  void UseStore(const std::string& body) {
    WriteFile(file(), "Windows Registry Editor Version 5.00\n\n" + body);
  }
  void UseFixture(const std::string& name) {
    WriteFile(file(), ReadFile(std::filesystem::path(QOR_STORE_FIXTURES) / name));
  }

  FileRegistryBackend& backend() {
    if (!backend_) {
      FileRegistryOptions options = FileStoreIn(prefix(), dir_.path());  // the port list is the file's
      options.may_write = [this](const std::filesystem::path&) { return !denied_; };
      backend_ = std::make_unique<FileRegistryBackend>(options);
    }
    return *backend_;
  }
  void DenyWrite() { denied_ = true; }

  store::SettingsModel Load(const store::LoadHooks& hooks = {}) {
    store::SettingsModel model;
    store::StartupLoad(backend(), defaultTableFile(), model, hooks);
    return model;
  }

  RegHive Stored() const {
    RegHive hive;
    RegParseError error;
    EXPECT_TRUE(ParseRegFile(ReadFile(file()), hive, error)) << error.message;
    return hive;
  }
  // The values of the settings key as stored, in their order.
  std::vector<std::pair<std::string, RegValue>> StoredSettings() const {
    const RegHive hive = Stored();
    const RegKey* key = hive.Find({"Software", "XU", "QOR", "SerialCfg"});
    if (!key) return {};
    return key->values().entries();
  }
  std::optional<RegValue> StoredSetting(const std::string& name) const {
    for (const auto& [n, v] : StoredSettings()) {
      if (n == name) return v;
    }
    return std::nullopt;
  }

  TempDir dir_;
  bool denied_ = false;
  std::unique_ptr<FileRegistryBackend> backend_;
};

}  // namespace qor::testing
