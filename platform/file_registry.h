// The registry of a Linux machine: one file, <prefix>/hklm.reg, in regedit's text syntax.
//
// Reads take the file as it is on disk when a key is opened. Writes made through an open key are
// kept with it and stored together when the key is closed: under an exclusive lock on
// <prefix>/hklm.reg.lock, the file is read again, the writes are merged into it, and it is
// replaced as a whole (temporary file, fsync, rename, fsync of the folder). So a crash leaves the
// old or the new file, and concurrent writers lose none of each other's values.
//
// A file that does not parse is never written; its keys cannot be opened, and the reason names
// the file and the line. A process that may not write the file may not open its keys.
//
// Opening keys does not parse the file again while it is unchanged on disk (same inode, size and
// modification time): the start-up load opens four keys of one file.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "platform/serial_ports.h"

namespace qor {

struct FileRegistryOptions {
  std::filesystem::path prefix;
  std::filesystem::path dev_root = "/dev";
  std::filesystem::path sys_root = "/sys";
  // Whether this process may write a path; empty means the system's answer for the effective
  // user (which for root is always yes).
  std::function<bool(const std::filesystem::path&)> may_write;
  // Files above this size are refused as damaged rather than read into memory.
  std::uintmax_t max_file_size = 64u << 20;
};

class FileRegistryBackend : public RegistryBackend {
 public:
  explicit FileRegistryBackend(FileRegistryOptions options);

  std::unique_ptr<RegistryKey> OpenKey(const KeyPath& path, bool create, std::string& why) override;

  const std::filesystem::path& file() const { return file_; }

  // Merges `values` into the key at `path` (created when missing) in the file on disk, under the
  // lock. On success `merged` (when given) receives the key's values as stored.
  bool Commit(const KeyPath& path, const std::vector<std::pair<std::string, RegValue>>& values,
              ValueList* merged, std::string& why);

 private:
  // Which version of the file is on disk; nothing when there is no file.
  struct FileVersion {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    bool operator==(const FileVersion& o) const {
      return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
             modified.tv_nsec == o.modified.tv_nsec;
    }
  };

  bool MayWrite(std::string& why) const;
  // Reads and parses the file; a missing file is an empty hive. `version` is the one read.
  bool Load(RegHive& hive, std::optional<FileVersion>& version, std::string& why) const;
  // The file as it is on disk, parsed again only when it changed since the last time.
  std::shared_ptr<const RegHive> Snapshot(std::string& why);

  FileRegistryOptions options_;
  std::filesystem::path file_;
  std::shared_ptr<const RegHive> snapshot_;
  std::optional<FileVersion> snapshot_version_;
};

}  // namespace qor
