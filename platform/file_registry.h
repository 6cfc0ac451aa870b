// The registry of a Linux machine: one file, <prefix>/hklm.reg, in regedit's text syntax.
//
// Reads take the file as it is on disk when a key is opened. Writes made through an open key are
// kept with it and stored together when the key is closed; so is the creation of a key, so that a
// new key and its first values arrive in one write. Storing takes an exclusive lock on
// hklm.reg.lock beside the file replaced (waiting a few seconds at most), reads the file again, merges the writes
// into it and replaces it as a whole (a fresh temporary file, fsync, rename, fsync of the folder).
// So a crash leaves the old or the new file, and concurrent writers lose none of each other's
// values.
//
// hklm.reg may be a symbolic link (an administrator's choice): the file it points to is replaced,
// in that file's folder, and the link stays. The lock and the temporary file never follow a link,
// and no store file that is not a regular file is read (a FIFO would block). A process running as
// root writes nothing where another account could lead the write (UnsafeForRoot, whole_file.h):
// through a link it owns, nor below a folder it owns or may write without the sticky bit, at any
// component of the path.
//
// A file that does not parse is never written, and a write that the reader would refuse (too
// large) is not made; its keys cannot be opened, and the reason names the file and the line. A
// process that may not write the file may not open its keys.
//
// Opening keys does not parse the file again while it is unchanged on disk (same inode, size and
// modification time): the start-up load opens four keys of one file.
#pragma once

#include <sys/types.h>

#include <chrono>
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
  // How long a writer waits for another process's lock before it gives up.
  std::chrono::milliseconds lock_timeout{5000};
  // Whether writes keep out of whatever another account controls (a link it owns, a folder it
  // owns or may write): by default when the process runs as root, as ssh's StrictModes does.
  std::optional<bool> strict_owner;
  // Tests: runs under the lock just before a write reads the file it merges into, as a program
  // that takes no lock could act there.
  std::function<void()> before_write_reads;
};

class FileRegistryBackend : public RegistryBackend {
 public:
  explicit FileRegistryBackend(FileRegistryOptions options);

  std::unique_ptr<RegistryKey> OpenKey(const KeyPath& path, bool create, std::string& why) override;
  std::unique_ptr<RegistryKey> OpenKeyToRead(const KeyPath& path, std::string& why) override;
  bool NoSuchKey() const override { return no_such_key_; }
  bool AccessDenied() const override { return access_denied_; }
  // "<file>:<line>: <what>" when hklm.reg does not parse (or is too large, or not a file).
  std::optional<std::string> Damage() override;
  // The file's bytes as FNV-1a; "none" while there is no file.
  std::optional<std::string> Fingerprint() override;
  // hklm.reg.lock beside the file replaced, taken as a write takes it (waiting lock_timeout at
  // most); the writes this backend stores meanwhile keep it rather than take it again.
  std::unique_ptr<StoreLock> LockStore(std::string& why) override;
  void WriteOnlyOnto(std::optional<std::string> fingerprint) override;

  const std::filesystem::path& file() const { return file_; }

  // Merges `values` into the key at `path` (created when missing) in the file on disk, under the
  // lock; a name without a value is deleted.
  bool Commit(const KeyPath& path, const std::vector<std::pair<std::string, std::optional<RegValue>>>& values,
              std::string& why);

  // The values of the key at `path` as the file holds them now (none when it cannot be read).
  ValueList StoredValues(const KeyPath& path);

  // Keys created by OpenKey whose creation is stored when they are closed; until then they exist
  // for this backend only.
  void ForgetCreated(const KeyPath& path);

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

  class HeldLock;
  std::unique_ptr<RegistryKey> Open(const KeyPath& path, bool create, bool to_read, std::string& why);
  // Takes the lock that a write of `target` needs, having checked that this process may write it
  // (making the prefix where it is missing): the lock's file and descriptor.
  bool LockFor(const std::filesystem::path& target, std::filesystem::path& lock_path, int& lock_fd, std::string& why);
  // Why this process may not replace `target` (the file a write replaces) in its folder, with
  // `why` in words; nothing when it may.
  enum class Refusal {
    kUnsafeForRoot,       // root's rule: a link or folder on the way that another account controls
    kNoRight,             // this account's rights alone
    kReadOnlyFileSystem,
  };
  std::optional<Refusal> WriteRefusal(const std::filesystem::path& target, std::string& why) const;
  // hklm.reg, then each path its links lead to: the last is the file that a write replaces.
  std::vector<std::filesystem::path> LinkChain() const;
  // The file that a write replaces: hklm.reg, or the file its links lead to.
  std::filesystem::path ReplacedFile() const;
  bool IsCreated(const KeyPath& path) const;
  // Reads and parses the file; a missing file is an empty hive. `version` is the one read.
  // A file that changes while it is read (rewritten in place) is read again, a few times at most.
  bool Load(RegHive& hive, std::optional<FileVersion>& version, std::string& why) const;
  bool LoadOnce(RegHive& hive, std::optional<FileVersion>& version, std::string& why, bool& unsettled) const;
  // The file as it is on disk, parsed again only when it changed since the last time.
  std::shared_ptr<const RegHive> Snapshot(std::string& why);

  FileRegistryOptions options_;
  std::filesystem::path file_;
  std::shared_ptr<const RegHive> snapshot_;
  std::optional<FileVersion> snapshot_version_;
  mutable std::string loaded_fingerprint_;  // of the file the last Load read
  mutable std::optional<timespec> loaded_birth_;  // its birth time, where the file system keeps one
  std::optional<timespec> snapshot_birth_;
  std::string snapshot_fingerprint_;
  std::vector<KeyPath> created_;
  int held_lock_ = -1;  // the descriptor of the lock LockStore holds, while it does
  std::optional<std::string> write_onto_;  // WriteOnlyOnto's fingerprint, while the lock is held
  std::filesystem::path held_lock_path_;
  mutable bool damaged_ = false;
  bool no_such_key_ = false;    // the last OpenKey found no such key
  bool access_denied_ = false;  // the last OpenKey was refused for want of a right to write
};

}  // namespace qor
