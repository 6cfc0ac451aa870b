#include "platform/win32_registry.h"

#include <functional>
#include <memory>
#include <vector>

#include "platform/elevation.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace qor {
namespace {

using text::Narrow;
using text::Wide;

constexpr REGSAM kView = KEY_WOW64_32KEY;

// Without a base, {"SOFTWARE", "X"} gives SOFTWARE\X; no backslash is put in front, as the API
// expects a path relative to the root. Calls to the system include the base, while messages pass
// an empty one and show the path as the caller knows it.
std::string SubKeyPath(const std::string& base, const KeyPath& path) {
  std::string joined = base;
  for (const auto& name : path) {
    if (!joined.empty()) joined += '\\';
    joined += name;
  }
  return joined;
}

class Win32Key : public RegistryKey {
 public:
  Win32Key(HKEY key, std::string path) : key_(key), path_(std::move(path)) {}
  ~Win32Key() override {
    if (key_) ::RegCloseKey(key_);
  }

  std::optional<RegValue> QueryValue(std::string_view name) const override {
    const std::wstring wname = Wide(name);
    RegValue value;
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = ::RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
    // The size asked for first may be outdated by the time the data is read. If the value has
    // grown, ERROR_MORE_DATA comes back with the new size in `size`, and the loop tries again with
    // a larger buffer.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      value.data.resize(size);
      status = ::RegQueryValueExW(key_, wname.c_str(), nullptr, &type, value.data.empty() ? nullptr : value.data.data(),
                                  &size);
      if (status == ERROR_SUCCESS) {
        // The value may also have shrunk since its size was asked for; this cuts off the unused
        // end.
        value.data.resize(size);
        value.type = type;
        return value;
      }
    }
    return std::nullopt;  // missing, or gone meanwhile
  }

  std::vector<std::string> ValueNames() const override {
    std::vector<std::string> names;
    DWORD longest = 0;
    if (::RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest, nullptr,
                           nullptr, nullptr) != ERROR_SUCCESS) {
      return names;
    }
    // The reported length leaves out the terminator, but the buffer must have room for it.
    std::vector<wchar_t> name(longest + 1);
    for (DWORD index = 0;; ++index) {
      // The call reads the buffer's size from `length` and overwrites it with the name's length,
      // so it has to be set again for each name.
      DWORD length = static_cast<DWORD>(name.size());
      const LSTATUS status = ::RegEnumValueW(key_, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_MORE_DATA) {  // a longer name arrived meanwhile
        name.resize(name.size() * 2);
        // Cancels the loop's increment so the same name is asked for again. At index 0 the
        // unsigned value wraps around, and the increment brings it back to 0.
        --index;
        continue;
      }
      // The end of the list arrives as a status too; any other error also stops here, and the
      // names found so far are returned.
      if (status != ERROR_SUCCESS) break;
      names.push_back(Narrow(name.data(), length));
    }
    return names;
  }

  bool SetValue(std::string_view name, RegValue value, std::string& why) override {
    const LSTATUS status = ::RegSetValueExW(key_, Wide(name).c_str(), 0, value.type,
                                            value.data.empty() ? nullptr : value.data.data(),
                                            static_cast<DWORD>(value.data.size()));
    if (status == ERROR_SUCCESS) return true;
    why = "HKEY_LOCAL_MACHINE\\" + path_ + ": " + Win32ErrorText(static_cast<DWORD>(status));
    return false;
  }

  bool DeleteValue(std::string_view name, std::string& why) override {
    const LSTATUS status = ::RegDeleteValueW(key_, Wide(name).c_str());
    // A value that is already absent counts as deleted, so repeating a deletion succeeds.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return true;
    why = "HKEY_LOCAL_MACHINE\\" + path_ + ": " + Win32ErrorText(static_cast<DWORD>(status));
    return false;
  }

  bool Close(std::string&) override {
    // Each write is durable already.
    if (key_) ::RegCloseKey(key_);
    // Clearing the handle keeps the destructor from closing it a second time. The other methods
    // need an open handle, so nothing may be read or written after this.
    key_ = nullptr;
    return true;
  }

 private:
  HKEY key_;
  std::string path_;
};

}  // namespace

std::unique_ptr<RegistryKey> Win32RegistryBackend::OpenKeyToRead(const KeyPath& path, std::string& why) {
  // Cleared before the path is checked, so that a refused path does not leave the answer of an
  // earlier open behind.
  no_such_key_ = false;
  if (!IsValidKeyPath(path, &why)) return nullptr;
  HKEY key = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(options_.root, Wide(SubKeyPath(options_.base, path)).c_str(), 0, KEY_READ | kView, &key);
  if (status != ERROR_SUCCESS) {
    no_such_key_ = status == ERROR_FILE_NOT_FOUND;
    why = "HKEY_LOCAL_MACHINE\\" + SubKeyPath({}, path) + ": " + Win32ErrorText(static_cast<DWORD>(status));
    return nullptr;
  }
  return std::make_unique<Win32Key>(key, SubKeyPath({}, path));  // what is written through it fails
}

std::unique_ptr<RegistryKey> Win32RegistryBackend::OpenKey(const KeyPath& path, bool create, std::string& why) {
  no_such_key_ = false;
  access_denied_ = false;
  if (!IsValidKeyPath(path, &why)) return nullptr;
  const std::string sub = SubKeyPath(options_.base, path);
  const std::wstring wsub = Wide(sub);
  HKEY key = nullptr;
  LSTATUS status;
  if (create) {
    status = ::RegCreateKeyExW(options_.root, wsub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | kView,
                               nullptr, &key, nullptr);
  } else {
    status = ::RegOpenKeyExW(options_.root, wsub.c_str(), 0, KEY_ALL_ACCESS | kView, &key);
  }
  if (status != ERROR_SUCCESS) {
    no_such_key_ = status == ERROR_FILE_NOT_FOUND;
    access_denied_ = status == ERROR_ACCESS_DENIED;
    why = Refusal(path, status);
    return nullptr;
  }
  return std::make_unique<Win32Key>(key, SubKeyPath({}, path));
}

std::string Win32RegistryBackend::Refusal(const KeyPath& path, LSTATUS status) const {
  std::string why = "HKEY_LOCAL_MACHINE\\" + SubKeyPath({}, path) + ": " + Win32ErrorText(static_cast<DWORD>(status));
  if (status != ERROR_ACCESS_DENIED) return why;
  // Under UAC an administrator's programs run without its rights until elevated; an elevated one
  // that is refused meets the key's own rights (its DACL), which a relaunch does not change.
  if (!options_.elevated.value_or(ProcessIsElevated())) {
    return why + "; нужны права администратора: запустите программу от имени администратора";
  }
  return why + "; права этого ключа (DACL) запрещают запись и администратору: их может изменить владелец ключа "
               "(regedit, \"Разрешения...\")";
}

bool Win32RegistryBackend::MayCreateKey(const KeyPath& path, std::string& why) {
  access_denied_ = false;
  if (!IsValidKeyPath(path, &why)) return false;
  for (KeyPath nearest = path; !nearest.empty();) {
    nearest.pop_back();
    HKEY key = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(options_.root, Wide(SubKeyPath(options_.base, nearest)).c_str(), 0,
                                           KEY_CREATE_SUB_KEY | kView, &key);
    if (status == ERROR_FILE_NOT_FOUND) continue;
    if (status == ERROR_SUCCESS) {
      ::RegCloseKey(key);
      return true;
    }
    access_denied_ = status == ERROR_ACCESS_DENIED;
    why = Refusal(path, status);
    return false;
  }
  return true;
}

namespace {

// Holds a mutex that has already been acquired, and gives it up when destroyed. Windows lets only
// the owning thread release a mutex, so the lock must be destroyed on the thread that took it.
class MutexLock : public StoreLock {
 public:
  explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}
  ~MutexLock() override {
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
};

}  // namespace

std::unique_ptr<StoreLock> Win32RegistryBackend::LockStore(std::string& why) {
  // Global: an import over SSH and the window on the desktop are in different sessions. A test's
  // own base key has a mutex of its own.
  std::wstring name = L"Global\\QorSerialCfg.Settings";
  // The base is hashed because it may contain backslashes, which a mutex name cannot have after
  // its "Global\" prefix.
  if (!options_.base.empty()) name += L"." + std::to_wstring(std::hash<std::string>{}(options_.base));
  // Opens the mutex if another program has already created it. FALSE means it is not owned yet in
  // either case; the wait below takes it.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) {
    why = "блокировка настроек не создаётся: " + Win32ErrorText(::GetLastError()) + "; ничего не записано";
    return nullptr;
  }
  // A holder that ended without releasing it (WAIT_ABANDONED) wrote nothing half: each value is
  // stored whole, and an import puts back what it wrote before a failure.
  const DWORD waited = ::WaitForSingleObject(mutex, 5000);
  // An abandoned mutex still passes to this thread, so both results count as acquired. A timeout
  // or a failed wait does not, and then the handle is only closed, not released.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(mutex);
    why = "настройки записывает другая программа QorSerialCfg; ничего не записано";
    return nullptr;
  }
  return std::make_unique<MutexLock>(mutex);
}

}  // namespace qor
