// A .reg file of the settings key put into the store, as `reg import` would put it, for fleet
// tools (QorSerialCfg --import): the values it names are set, those it marks "name"=- deleted,
// the others stay. The file may name the settings key only (as the 32-bit programs see it, so the
// WOW6432Node form that a 64-bit regedit exports is the same key), and the values the program
// reads must have their type and size: TablesCount a REG_DWORD, Table-N 256 bytes of REG_BINARY,
// a port's record 28 bytes of REG_BINARY.
//
// The result goes through the checks of a save; any finding refuses the import unless forced. It
// is written as the window writes: through the store's lock and atomic replace, and not over
// another program's change made since the settings were read. The lock is held from the reading
// of the settings to the write, so the checks are made on what is stored when it is written. An
// import that changes nothing writes nothing. The file, and the settings key's export after the
// import, are at most kMaxSettingsFileSize. A value name is at most kMaxValueNameLength UTF-16 units
// long, as Windows takes them, so that the export goes into a Windows registry too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "store/settings_export.h"

namespace qor::store {

// The longest value name the Windows registry takes, in UTF-16 units.
inline constexpr std::size_t kMaxValueNameLength = 16383;

struct ImportOptions {
  bool dryRun = false;  // say what would change and what the checks find; write nothing
  bool force = false;   // write even when the checks find something
  bool exact = false;   // the settings key becomes what the file holds: values it lacks are deleted
};

struct ImportReport {
  enum Outcome {
    kUnchanged,  // the store already holds what the file says
    kWritten,
    kDryRun,     // nothing written, as asked
    kRefused,    // the file is not acceptable, or the checks found something: nothing written
    kFailed,     // the store could not be read or written: nothing written
  } outcome = kRefused;
  // One Russian line per table, port or other value that changes, in that order ("COM1: не
  // подключён → камера 1, ..."); TablesCount first.
  std::vector<std::string> changes;
  std::vector<std::string> findings;  // of the checks, on the settings as they would be
  std::string error;  // for kRefused and kFailed; "строка N: ..." when the file is at fault, and
                      // for kFailed the store's fault, which names the store where it is a file
};

ImportReport ImportSettings(RegistryBackend& backend, std::string_view fileBytes,
                            const std::filesystem::path& defaultTableFile, const ImportOptions& options);

}  // namespace qor::store
