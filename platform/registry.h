// The machine settings store, seen through a `Registry` accessor with the semantics of the
// class library's registry accessor: one accessor holds at most one open key below
// HKEY_LOCAL_MACHINE, and every read and write acts on that key. A backend supplies the keys:
// the file store on Linux (file_registry.h), the real registry on Windows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reg_hive.h"

namespace qor {

// Raised by the accessor's reads and writes. what() is the accessor's own message ("Failed to set
// data for 'TablesCount'"); detail() says why, when the backend knows (which file, which line).
class ERegistryException : public std::runtime_error {
 public:
  explicit ERegistryException(const std::string& message, std::string detail = {})
      : std::runtime_error(message), detail_(std::move(detail)) {}
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// An open key of a backend, opened with full access. Values set through it are durable once
// Close() has returned true.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual std::optional<RegValue> QueryValue(std::string_view name) const = 0;
  virtual std::vector<std::string> ValueNames() const = 0;
  // All values at once, in enumeration order; a backend that holds them as a list gives it whole.
  virtual ValueList Values() const;
  // That about `count` writes follow, so that a backend that keeps them until Close makes room once.
  virtual void ExpectWrites(std::size_t count) { static_cast<void>(count); }
  virtual bool SetValue(std::string_view name, RegValue value, std::string& why) = 0;
  // Removes the value of that name; a value that is not there is no failure.
  virtual bool DeleteValue(std::string_view name, std::string& why) = 0;
  virtual bool Close(std::string& why) = 0;
};

// Held by a writer that reads, checks and writes the store as one step: the other writers of the
// store that take it (an import, the window's save) wait until it is destroyed.
class StoreLock {
 public:
  virtual ~StoreLock() = default;
};

class RegistryBackend {
 public:
  virtual ~RegistryBackend() = default;
  // Opens the key at `path` below HKEY_LOCAL_MACHINE with full access; with `create`, creates the
  // missing keys of the path. Gives nullptr and a reason when that is not possible.
  virtual std::unique_ptr<RegistryKey> OpenKey(const KeyPath& path, bool create, std::string& why) = 0;
  // Opens the key at `path` to be read only, where full access may be refused (another account's
  // store, a read-only file system); what is written through it fails.
  virtual std::unique_ptr<RegistryKey> OpenKeyToRead(const KeyPath& path, std::string& why) {
    return OpenKey(path, false, why);
  }
  // Whether the last OpenKey that failed did so only because the key is not there (nor made):
  // not for a right, a damaged store or anything else.
  virtual bool NoSuchKey() const { return false; }
  // Whether the last OpenKey that failed did so for want of a right to write: the key can still be
  // read (OpenKeyToRead), and an account with that right could open it (on Windows an
  // administrator; for the file store the account its reason names), or, for the file store on a
  // file system mounted read-only, none could until it is mounted for writing.
  virtual bool AccessDenied() const { return false; }
  // Whether the key at `path`, which is not there, could be made by OpenKey with `create`, asked
  // without making anything: false, with the reason, when a right is missing (AccessDenied then
  // says so). A store that refuses such writes when it opens already says yes.
  virtual bool MayCreateKey(const KeyPath& path, std::string& why) {
    static_cast<void>(path);
    static_cast<void>(why);
    return true;
  }
  // When the store itself is damaged (a file that does not parse), what is wrong and where; a
  // store that cannot be damaged, like the real registry, gives nothing.
  virtual std::optional<std::string> Damage() { return std::nullopt; }
  // What the whole store holds now, as a short fingerprint that changes with any byte of it, so
  // that a change anywhere since a load can be told; nothing where the store is not one file.
  virtual std::optional<std::string> Fingerprint() { return std::nullopt; }
  // Keeps the store's other writers out while the lock lives: what this process reads meanwhile is
  // what its writes go onto. Nothing, with the reason, when the lock cannot be had (not in time,
  // or not by a process that may not write the store). A store with nothing to lock gives a lock
  // that holds nothing.
  virtual std::unique_ptr<StoreLock> LockStore(std::string& why);
  // While LockStore's lock lives: the writes go only onto the store whose Fingerprint was
  // `fingerprint` (and then onto what they made of it). A store that a program which takes no lock
  // replaced or changed meanwhile is not merged into: the write fails, its reason holding
  // kStoreChangedWithoutLock. A store without a fingerprint keeps no such condition.
  virtual void WriteOnlyOnto(std::optional<std::string> fingerprint) { static_cast<void>(fingerprint); }
};

// What the reason of a write refused by WriteOnlyOnto's condition says.
inline constexpr std::string_view kStoreChangedWithoutLock =
    "файл настроек заменила или изменила другая программа после того, как его прочли";

class Registry {
 public:
  explicit Registry(RegistryBackend& backend) : backend_(backend) {}
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  // Closes the open key; a failure to make its writes durable is lost here, so callers that need
  // to know call CloseKey() first.
  ~Registry();

  // A path beginning with a backslash is taken from HKEY_LOCAL_MACHINE, any other from the open
  // key. Never raises; on failure the open key stays open and LastError() says why.
  bool OpenKey(std::string_view key, bool can_create);
  // Raises "Failed to set data for '%s'" (the first value not stored) when the writes made
  // through the key could not be made durable.
  void CloseKey();
  bool HasCurrentKey() const { return current_ != nullptr; }
  // The values of the open key as it holds them now, or nothing when no key is open.
  std::optional<ValueList> CurrentValues() const;
  const std::string& LastError() const { return last_error_; }

  // Copies a value of any type but REG_SZ, REG_EXPAND_SZ and REG_DWORD, and not longer than
  // `size`, to the start of `buffer`; gives its length. A missing value gives 0.
  int ReadBinaryData(std::string_view name, void* buffer, int size);
  std::int32_t ReadInteger(std::string_view name);
  std::string ReadString(std::string_view name);
  void GetValueNames(std::vector<std::string>& list);
  void WriteInteger(std::string_view name, std::int32_t value);
  void WriteBinaryData(std::string_view name, const void* buffer, int size);

 private:
  void Write(std::string_view name, RegValue value);

  RegistryBackend& backend_;
  std::unique_ptr<RegistryKey> current_;
  KeyPath current_path_;
  std::optional<std::string> first_unstored_;  // first value written since the key was opened
  std::string last_error_;
};

// Splits a registry path at its backslashes, relative to `base` unless it begins with one.
// Gives nothing for an empty name inside the path.
std::optional<KeyPath> ResolveKeyPath(const KeyPath& base, std::string_view path);

}  // namespace qor
