// Files that the user names for the programs to write whole (a monitor's record, an exported
// table). Written without waiting on anything but the disk: a FIFO, a device or a folder in the
// file's place is refused, never opened, and the file is never made the controlling terminal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qor {

// Writes `bytes` to `file` whole or not at all: into a new file beside it, renamed over it once
// all is on the disk, so that a full disk or a size limit leaves the old file as it was. A file
// that is there keeps its permissions; a link is followed and the file it leads to is replaced,
// or made where a link leads nowhere yet (the link stays). As root (on Linux) nothing is written
// through a link that another account owns, nor into a folder that another account owns or may
// write without the sticky bit. On failure `why` says why, in Russian, and nothing in the folder
// has changed.
bool WriteWholeFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes, std::string& why);

#ifndef _WIN32
// Root's rule for a file it writes (or a store it keeps): why another account could lead the
// write elsewhere, or nothing when it cannot. Every component of the path is looked at as the
// system resolves it, from the root folder on and through every link: a link that another account
// owns, or a folder that another account owns or may write without the sticky bit (with it, as in
// /tmp, nobody else can move root's file there), refuses it. What does not exist yet ends the
// walk: root makes it, in a folder that is safe. `what` names the file in the reason ("файл").
std::optional<std::string> UnsafeForRoot(const std::filesystem::path& file, std::string_view what = "файл");
#endif

}  // namespace qor
