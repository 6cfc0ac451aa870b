// The checks of a save, made on what is stored: for scripts and fleet tools (QorSerialCfg
// --check), without a window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/serial_ports.h"
#include "store/settings.h"

namespace qor::store {

// The checks a save makes, on settings as the load made `model` of the settings key `stored`: one
// Russian line per port that shares a camera, names a table that is not there or a camera outside
// the recorder's range, and for tables that TablesCount counts but the key does not hold (or a
// TablesCount that is missing or not a number).
std::vector<std::string> SaveChecks(const SettingsModel& model, const ValueList& stored);

// One Russian line per finding: ports that share a camera, name a table that is not there or a
// camera outside the recorder's range (as before a save), connected ports whose device is missing
// (a link to nothing; on Linux, where `roots` say), and stored connected ports that this machine
// does not have. Nothing, with `why`, when the settings key cannot be read. Writes nothing.
std::optional<std::vector<std::string>> CheckStoredSettings(RegistryBackend& backend,
                                                            const std::filesystem::path& defaultTableFile,
                                                            const SerialPortRoots& roots, std::string& why);

// The same, on settings already read (`stored`) and loaded (`model`) from `backend`.
std::vector<std::string> CheckLoadedSettings(RegistryBackend& backend, const SettingsModel& model, const ValueList& stored,
                                             const SerialPortRoots& roots);

}  // namespace qor::store
