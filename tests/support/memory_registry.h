// A registry backend in memory, with the immediate writes of the Windows registry: every value
// set is stored at once. It logs the writes in order and can be told to refuse the n-th one, so
// that tests see the order of a save and what a failure in the middle leaves behind.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace qor::testing {

class MemoryRegistry : public RegistryBackend {
 public:
  RegHive hive;
  std::vector<std::string> writes;  // value names, in the order they were stored ("-name": deleted)
  std::optional<std::size_t> fail_write;  // refuse the write with this index (0-based) in `writes`
  bool denied = false;                    // this process may not write: no key opens
  bool no_such_key = false;
  bool last_denied = false;  // the last OpenKey was refused for `denied`
  bool NoSuchKey() const override { return no_such_key; }
  bool AccessDenied() const override { return last_denied; }

  std::unique_ptr<RegistryKey> OpenKey(const KeyPath& path, bool create, std::string& why) override {
    no_such_key = false;
    last_denied = denied;
    if (denied) {
      why = "access denied";
      return nullptr;
    }
    RegKey* key = hive.Find(path);
    if (!key && create) key = hive.Create(path);
    if (!key) {
      why = "key not found";
      no_such_key = true;
      return nullptr;
    }
    return std::make_unique<Key>(*this, *key);
  }
  // Also where this process may not write; what is written through it fails.
  std::unique_ptr<RegistryKey> OpenKeyToRead(const KeyPath& path, std::string& why) override {
    no_such_key = false;
    last_denied = false;
    RegKey* key = hive.Find(path);
    if (!key) {
      why = "key not found";
      no_such_key = true;
      return nullptr;
    }
    return std::make_unique<Key>(*this, *key, /*read_only=*/true);
  }

 private:
  class Key : public RegistryKey {
   public:
    Key(MemoryRegistry& owner, RegKey& key, bool read_only = false) : owner_(owner), key_(key), read_only_(read_only) {}
    std::optional<RegValue> QueryValue(std::string_view name) const override {
      const RegValue* v = key_.values().Find(name);
      return v ? std::optional<RegValue>(*v) : std::nullopt;
    }
    std::vector<std::string> ValueNames() const override {
      std::vector<std::string> names;
      for (const auto& e : key_.values().entries()) names.push_back(e.first);
      return names;
    }
    bool SetValue(std::string_view name, RegValue value, std::string& why) override {
      if (read_only_) {
        why = "access denied";
        return false;
      }
      if (owner_.fail_write && *owner_.fail_write == owner_.writes.size()) {
        why = "disk full";
        return false;
      }
      key_.values().Set(name, std::move(value));
      owner_.writes.emplace_back(name);
      return true;
    }
    bool DeleteValue(std::string_view name, std::string& why) override {
      if (read_only_) {
        why = "access denied";
        return false;
      }
      key_.values().Remove(name);
      owner_.writes.push_back("-" + std::string(name));
      return true;
    }
    bool Close(std::string&) override { return true; }

   private:
    MemoryRegistry& owner_;
    RegKey& key_;
    bool read_only_;
  };
};

}  // namespace qor::testing
