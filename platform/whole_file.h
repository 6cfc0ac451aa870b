// Files that the user names for the programs to write whole (a monitor's record, an exported
// table). Written without waiting on anything but the disk: a FIFO, a device or a folder in the
// file's place is refused, never opened, and the file is never made the controlling terminal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qor {

// Writes `bytes` to `file` whole or not at all: into a new file beside it, renamed over it once
// all is on the disk, so that a full disk or a size limit leaves the old file as it was. A file
// that is there keeps its permissions; a link is followed and the file it leads to is replaced,
// or made where a link leads nowhere yet (the link stays). As root (on Linux) nothing is written
// through a link that another account owns, nor into a folder that another account owns or may
// write without the sticky bit. On failure `why` says why, in Russian, and nothing in the folder
// has changed.
bool WriteWholeFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes, std::string& why);

}  // namespace qor
