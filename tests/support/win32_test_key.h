// A registry key of one test's own below HKEY_CURRENT_USER, standing for HKEY_LOCAL_MACHINE (so
// that no test needs an administrator), with a Win32 backend on it; removed with everything below
// it afterwards. A step that fails throws, which both test frameworks report as the test's failure.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/reg_hive.h"
#include "platform/text.h"
#include "platform/win32_registry.h"

namespace qor::testing {

class Win32TestKey {
 public:
  explicit Win32TestKey(const std::string& suite) {
    static std::atomic<int> counter{0};
    base_ = "Software\\" + suite + "\\" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Wide(base_).c_str());
    Create();
    // Its process counts as one without administrator rights, as UAC starts programs, whatever
    // the system's token says (Wine's is an administrator's).
    backend_ = std::make_unique<Win32RegistryBackend>(Win32RegistryOptions{HKEY_CURRENT_USER, base_, false});
  }
  Win32TestKey(const Win32TestKey&) = delete;
  Win32TestKey& operator=(const Win32TestKey&) = delete;
  ~Win32TestKey() {
    if (denied_) SetAccess(KEY_ALL_ACCESS);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Wide(base_).c_str());
  }

  Win32RegistryBackend& backend() { return *backend_; }
  // A second backend on the same key, as another program would have.
  std::unique_ptr<Win32RegistryBackend> AnotherBackend() const {
    return std::make_unique<Win32RegistryBackend>(Win32RegistryOptions{HKEY_CURRENT_USER, base_, false});
  }
  // A backend on the same key for a process that has administrator rights already, or not.
  std::unique_ptr<Win32RegistryBackend> BackendElevated(bool elevated) const {
    return std::make_unique<Win32RegistryBackend>(Win32RegistryOptions{HKEY_CURRENT_USER, base_, elevated});
  }
  // The values of a key below the test's key, read straight from the registry with read access
  // alone (so that a key made read-only is still seen), in the order the registry lists them;
  // nothing when the key is missing.
  std::optional<ValueList> Read(const KeyPath& path) const {
    std::wstring sub = Wide(base_);
    for (const auto& name : path) sub += L"\\" + Wide(name);
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    ValueList values;
    std::vector<wchar_t> name(16384);  // the longest value name the registry allows, and its end
    for (DWORD index = 0;; ++index) {
      DWORD length = static_cast<DWORD>(name.size()), type = 0, size = 0;
      if (::RegEnumValueW(key, index, name.data(), &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
      RegValue value{type, std::vector<std::uint8_t>(size)};
      length = static_cast<DWORD>(name.size());
      if (::RegEnumValueW(key, index, name.data(), &length, nullptr, &type, value.data.empty() ? nullptr : value.data.data(),
                          &size) != ERROR_SUCCESS) {
        break;
      }
      value.data.resize(size);
      values.Set(text::Narrow(name.data(), length), std::move(value));
    }
    ::RegCloseKey(key);
    return values;
  }

  // Writes a .reg text (its keys named below HKEY_LOCAL_MACHINE) into the test's key through the
  // backend, key by key: a key with values or without subkeys is made, with its values.
  void Import(const std::string& reg_text) {
    RegHive hive;
    RegParseError error;
    if (!ParseRegFile(reg_text, hive, error)) throw std::runtime_error("test store text: " + error.message);
    ImportKey(hive.root(), {});
  }

  // Removes everything below the key.
  void Clear() {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Wide(base_).c_str());
    Create();
  }
  // The key and everything below it become readable only, for everyone, this account included.
  void DenyWrite() {
    denied_ = true;
    if (!SetAccess(KEY_READ)) throw std::runtime_error("test key's rights not set: HKEY_CURRENT_USER\\" + base_);
  }
  // Everyone may write the key again.
  void AllowWrite() {
    if (denied_ && !SetAccess(KEY_ALL_ACCESS)) throw std::runtime_error("test key's rights not set: HKEY_CURRENT_USER\\" + base_);
    denied_ = false;
  }

 private:
  void Create() {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, Wide(base_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
      throw std::runtime_error("test key not made: HKEY_CURRENT_USER\\" + base_);
    }
    ::RegCloseKey(key);
  }

  void ImportKey(const RegKey& from, const KeyPath& path) {
    if (!path.empty() && (from.children().empty() || !from.values().entries().empty())) {
      std::string why;
      auto key = backend_->OpenKey(path, true, why);
      bool ok = key != nullptr;
      for (const auto& [name, value] : from.values().entries()) ok = ok && key->SetValue(name, value, why);
      if (!ok || !key->Close(why)) throw std::runtime_error("test store import: " + why);
    }
    for (const auto& child : from.children()) {
      KeyPath below = path;
      below.push_back(child->name());
      ImportKey(*child, below);
    }
  }

  static std::wstring Wide(const std::string& utf8) { return text::Wide(utf8); }

  bool SetAccess(DWORD rights) {
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    wchar_t everyone[] = L"EVERYONE";
    access.Trustee.ptstrName = everyone;
    PACL acl = nullptr;
    if (::SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return false;
    std::wstring name = L"CURRENT_USER\\" + Wide(base_);
    const DWORD status = ::SetNamedSecurityInfoW(name.data(), SE_REGISTRY_KEY,
                                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, acl, nullptr);
    ::LocalFree(acl);
    return status == ERROR_SUCCESS;
  }

  std::string base_;
  bool denied_ = false;
  std::unique_ptr<Win32RegistryBackend> backend_;
};

}  // namespace qor::testing
#endif
