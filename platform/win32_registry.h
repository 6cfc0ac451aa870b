// The registry of a Windows machine, through the Win32 API. Keys are opened in the 32-bit view
// (KEY_WOW64_32KEY): the settings were always written by a 32-bit program, and the recorder reads
// them there, so a 64-bit build reads and writes the same place (below WOW6432Node on 64-bit
// Windows). Names and string data are UTF-8 here and UTF-16 at the API. Each write is made durable
// by the registry itself; closing a key only releases it. Rights are the registry's own: an
// account that may not write below HKEY_LOCAL_MACHINE cannot open its keys (a program that runs
// without administrator rights under UAC, though its account is an administrator's), and the
// reason is the system's, in the system's language, with the cure.
#pragma once

#ifndef _WIN32
#error "win32_registry.h is for the Windows build"
#endif

#include <windows.h>

#include <optional>
#include <string>

#include "platform/registry.h"

namespace qor {

struct Win32RegistryOptions {
  HKEY root = HKEY_LOCAL_MACHINE;
  // A key below `root` that stands for HKEY_LOCAL_MACHINE (tests keep to a key of their own);
  // empty for the machine's own.
  std::string base;
  // Whether this process has administrator rights already (nothing: as the system says), which
  // decides the cure a refused write names.
  std::optional<bool> elevated;
};

class Win32RegistryBackend : public RegistryBackend {
 public:
  explicit Win32RegistryBackend(Win32RegistryOptions options = {}) : options_(std::move(options)) {}
  std::unique_ptr<RegistryKey> OpenKey(const KeyPath& path, bool create, std::string& why) override;
  std::unique_ptr<RegistryKey> OpenKeyToRead(const KeyPath& path, std::string& why) override;
  bool NoSuchKey() const override { return no_such_key_; }
  bool AccessDenied() const override { return access_denied_; }
  // The nearest key of the path that is there, opened with the right to make keys below it.
  bool MayCreateKey(const KeyPath& path, std::string& why) override;
  // A mutex of the machine's, named after the store, that this program's writers take (the
  // registry itself locks only each value): waited for 5 seconds at most.
  std::unique_ptr<StoreLock> LockStore(std::string& why) override;

 private:
  Win32RegistryOptions options_;
  bool no_such_key_ = false;    // the last OpenKey found no such key
  bool access_denied_ = false;  // the last OpenKey got ERROR_ACCESS_DENIED
  // Why opening `path` for writing failed with `status`, with the cure where a right is missing.
  std::string Refusal(const KeyPath& path, LSTATUS status) const;
};

}  // namespace qor
