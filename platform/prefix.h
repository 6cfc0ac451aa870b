// The machine folder that both programs share, like Wine's prefix: $QOR_PREFIX when set, else
// ${XDG_DATA_HOME:-$HOME/.local/share}/qor. It holds the registry file hklm.reg and the device
// links folder dosdevices.
#pragma once

#include <filesystem>

namespace qor {

std::filesystem::path MachinePrefix();

}  // namespace qor
