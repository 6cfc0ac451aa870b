// Stores for the load and save tests, written from a small .reg text, with the serial port list
// taken from that text, and a default table file in a temporary folder. On Linux the store is a
// temporary prefix's hklm.reg; on Windows it is a registry key of the test's own, the text
// imported into it key by key.
#pragma once

#include <gtest/gtest.h>

#include "store/settings.h"
#include "tests/support/store_files.h"
#include "tests/support/temp_dir.h"
#include <algorithm>

#include "platform/text.h"
#ifdef _WIN32
#include "tests/support/win32_test_key.h"
#include "tests/support/wine.h"
#else
#include "platform/file_registry.h"
#endif

namespace qor::testing {

inline Bytes RecordBytes(const store::PortRecord& r, std::size_t size = 28) {
  const auto all = r.Encode();
  return Bytes(all.begin(), all.begin() + static_cast<long>(size));
}

inline Bytes Filled(std::size_t n, std::uint8_t byte) { return Bytes(n, byte); }

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
#ifndef _WIN32
    std::filesystem::create_directories(prefix());
#endif
  }

  std::filesystem::path defaultTableFile() const { return dir_ / "Defchardecode.cfg"; }

#ifdef _WIN32
  // Imports a .reg text, the header, then `body`, into the test's key.
  void UseStore(const std::string& body) { key_.Import("Windows Registry Editor Version 5.00\n\n" + body); }
  void UseFixture(const std::string& name) { key_.Import(ReadFile(std::filesystem::path(QOR_STORE_FIXTURES) / name)); }

  RegistryBackend& backend() { return key_.backend(); }
  // Another window on the same store.
  std::unique_ptr<RegistryBackend> AnotherBackend() { return key_.AnotherBackend(); }
  void DenyWrite() { key_.DenyWrite(); }
  void AllowWrite() { key_.AllowWrite(); }
  // Empties the store.
  void ClearStore() { key_.Clear(); }

  // What the tests look at, read past the backend under test: the settings key and the serial
  // port list.
  RegHive Stored() const {
    RegHive hive;
    for (const KeyPath& path : {KeyPath{"Software", "XU", "QOR", "SerialCfg"}, KeyPath{"HARDWARE", "DEVICEMAP", "SERIALCOMM"}}) {
      if (const auto values = key_.Read(path)) {
        RegKey* copy = hive.Create(path);
        for (const auto& [name, value] : values->entries()) copy->values().Set(name, value);
      }
    }
    return hive;
  }
#else
  std::filesystem::path prefix() const { return dir_ / "prefix"; }
  std::filesystem::path file() const { return prefix() / "hklm.reg"; }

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
  // Another window on the same store.
  std::unique_ptr<RegistryBackend> AnotherBackend() {
    return std::make_unique<FileRegistryBackend>(FileStoreIn(prefix(), dir_.path()));
  }
  void DenyWrite() { denied_ = true; }
  void AllowWrite() { denied_ = false; }
  // Empties the store.
  void ClearStore() {
    backend_.reset();
    std::filesystem::remove(file());
  }

  RegHive Stored() const {
    RegHive hive;
    RegParseError error;
    EXPECT_TRUE(ParseRegFile(ReadFile(file()), hive, error)) << error.message;
    return hive;
  }
#endif

  store::SettingsModel Load(const store::LoadHooks& hooks = {}) {
    store::SettingsModel model;
    store::StartupLoad(backend(), defaultTableFile(), model, hooks);
    return model;
  }

  // The names of the settings key's values as stored, in their order.
  std::vector<std::string> StoredSettingNames() {
    std::vector<std::string> names;
    for (const auto& [name, value] : StoredSettings()) names.push_back(name);
    return names;
  }
  // Whether the store lists a key's values in the order they were created, as Windows and the file
  // store do; Wine lists them by name.
  static bool ListsInCreationOrder() {
#ifdef _WIN32
    return !RunningOnWine();
#else
    return true;
#endif
  }
  // Value names in the order they were created, as the store lists them.
  static std::vector<std::string> InListedOrder(std::vector<std::string> names) {
    if (!ListsInCreationOrder()) {
      std::sort(names.begin(), names.end(),
                [](const std::string& a, const std::string& b) { return text::FoldCase(a) < text::FoldCase(b); });
    }
    return names;
  }

  // The values of the settings key as stored, in their order.
  std::vector<std::pair<std::string, RegValue>> StoredSettings() {
    const RegHive hive = Stored();
    const RegKey* key = hive.Find({"Software", "XU", "QOR", "SerialCfg"});
    if (!key) return {};
    return key->values().entries();
  }
  std::optional<RegValue> StoredSetting(const std::string& name) {
    for (const auto& [n, v] : StoredSettings()) {
      if (n == name) return v;
    }
    return std::nullopt;
  }

  TempDir dir_;
#ifdef _WIN32
 private:
  Win32TestKey key_{"QorStoreTests"};
#else
  bool denied_ = false;
  std::unique_ptr<FileRegistryBackend> backend_;
#endif
};

}  // namespace qor::testing
