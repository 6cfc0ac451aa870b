// The checks of a save, made on what is stored: for scripts and fleet tools (QorSerialCfg
// --check), without a window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/serial_ports.h"

namespace qor::store {

// One Russian line per finding: ports that share a camera, name a table that is not there or a
// camera outside the recorder's range (as before a save), connected ports whose device is missing
// (a link to nothing; on Linux, where `roots` say), and stored connected ports that this machine
// does not have. Nothing, with `why`, when the settings key cannot be read. Writes nothing.
std::optional<std::vector<std::string>> CheckStoredSettings(RegistryBackend& backend,
                                                            const std::filesystem::path& defaultTableFile,
                                                            const SerialPortRoots& roots, std::string& why);

}  // namespace qor::store
