#include "platform/file_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/text.h"

namespace qor {
namespace {

const KeyPath kSerialCommPath = {"HARDWARE", "DEVICEMAP", "SERIALCOMM"};

std::string SystemError(const std::filesystem::path& path, int err) {
  return path.string() + ": " + std::strerror(err);
}

// Whether `path` names the serial port key or one of the keys above it.
bool IsSerialCommPath(const KeyPath& path, bool* whole) {
  if (path.empty() || path.size() > kSerialCommPath.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (text::FoldCase(path[i]) != kSerialCommPath[i]) return false;
  }
  *whole = path.size() == kSerialCommPath.size();
  return true;
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool SystemMayWrite(const std::filesystem::path& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

class FileKey : public RegistryKey {
 public:
  FileKey(FileRegistryBackend& backend, KeyPath path, ValueList values, bool is_volatile)
      : backend_(backend), path_(std::move(path)), values_(std::move(values)), volatile_(is_volatile) {}

  std::optional<RegValue> QueryValue(std::string_view name) const override {
    const RegValue* value = values_.Find(name);
    return value ? std::optional<RegValue>(*value) : std::nullopt;
  }

  std::vector<std::string> ValueNames() const override {
    std::vector<std::string> names;
    names.reserve(values_.entries().size());
    for (const auto& entry : values_.entries()) names.push_back(entry.first);
    return names;
  }

  bool SetValue(std::string_view name, RegValue value, std::string& why) override {
    if (volatile_) {
      why = "the serial port list is made from the devices present and is not stored";
      return false;
    }
    if (!IsValidValueName(name)) {
      why = "a value name may not hold a NUL character";
      return false;
    }
    values_.Set(name, value);
    pending_.emplace_back(std::string(name), std::move(value));
    return true;
  }

  bool Close(std::string& why) override {
    if (pending_.empty()) return true;
    const bool ok = backend_.Commit(path_, pending_, nullptr, why);
    pending_.clear();
    return ok;
  }

 private:
  FileRegistryBackend& backend_;
  KeyPath path_;
  ValueList values_;
  bool volatile_;
  std::vector<std::pair<std::string, RegValue>> pending_;
};

}  // namespace

FileRegistryBackend::FileRegistryBackend(FileRegistryOptions options)
    : options_(std::move(options)), file_(options_.prefix / "hklm.reg") {
  if (!options_.may_write) options_.may_write = SystemMayWrite;
}

bool FileRegistryBackend::MayWrite(std::string& why) const {
  std::error_code ec;
  if (std::filesystem::exists(file_, ec)) {
    if (!options_.may_write(file_)) {
      why = file_.string() + ": this account may not write the settings store";
      return false;
    }
  }
  // Replacing the file, or creating it, needs the folder (or the nearest folder that exists).
  std::filesystem::path folder = options_.prefix;
  while (!folder.empty() && !std::filesystem::exists(folder, ec)) {
    const auto parent = folder.parent_path();
    if (parent == folder) break;
    folder = parent;
  }
  if (folder.empty()) folder = ".";
  if (!options_.may_write(folder)) {
    why = folder.string() + ": this account may not write the folder of the settings store";
    return false;
  }
  return true;
}

namespace {

template <typename Version>
Version VersionOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

}  // namespace

bool FileRegistryBackend::Load(RegHive& hive, std::optional<FileVersion>& version, std::string& why) const {
  version.reset();
  UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return true;
    why = SystemError(file_, errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    why = SystemError(file_, errno);
    return false;
  }
  version = VersionOf<FileVersion>(st);
  if (!S_ISREG(st.st_mode)) {
    why = file_.string() + ": not a regular file";
    return false;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > options_.max_file_size) {
    why = file_.string() + ": the file is too large (" + std::to_string(st.st_size) +
          " bytes) to be a settings store";
    return false;
  }
  std::string bytes;
  std::array<char, 65536> buffer;
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      why = SystemError(file_, errno);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    if (bytes.size() > options_.max_file_size) {
      why = file_.string() + ": the file is too large to be a settings store";
      return false;
    }
  }
  RegParseError error;
  if (!ParseRegFile(bytes, hive, error)) {
    why = file_.string() + ":" + std::to_string(error.line) + ": " + error.message;
    return false;
  }
  return true;
}

std::shared_ptr<const RegHive> FileRegistryBackend::Snapshot(std::string& why) {
  struct stat st {};
  std::optional<FileVersion> on_disk;
  if (::stat(file_.c_str(), &st) == 0) on_disk = VersionOf<FileVersion>(st);
  if (snapshot_ && on_disk == snapshot_version_) return snapshot_;
  auto hive = std::make_shared<RegHive>();
  std::optional<FileVersion> version;
  if (!Load(*hive, version, why)) return nullptr;  // a damaged file is read again next time
  snapshot_ = std::move(hive);
  snapshot_version_ = version;
  return snapshot_;
}

std::unique_ptr<RegistryKey> FileRegistryBackend::OpenKey(const KeyPath& path, bool create, std::string& why) {
  if (!MayWrite(why)) return nullptr;
  const std::shared_ptr<const RegHive> snapshot = Snapshot(why);
  if (!snapshot) return nullptr;
  if (const RegKey* key = snapshot->Find(path)) {
    return std::make_unique<FileKey>(*this, path, key->values(), false);
  }
  bool whole = false;
  if (IsSerialCommPath(path, &whole)) {
    ValueList ports;
    if (whole) {
      SerialPortRoots roots = RootsInPrefix(options_.prefix);
      roots.dev = options_.dev_root;
      roots.sys = options_.sys_root;
      const auto found = ScanSerialPorts(roots);
      for (const auto& port : found) ports.Set(port.device_name, MakeStringValue(port.port_name));
    }
    return std::make_unique<FileKey>(*this, path, std::move(ports), true);
  }
  if (!create) {
    why = "key not found";
    return nullptr;
  }
  ValueList merged;
  if (!Commit(path, {}, &merged, why)) return nullptr;
  return std::make_unique<FileKey>(*this, path, std::move(merged), false);
}

bool FileRegistryBackend::Commit(const KeyPath& path, const std::vector<std::pair<std::string, RegValue>>& values,
                                 ValueList* merged, std::string& why) {
  if (!MayWrite(why)) return false;
  std::error_code ec;
  std::filesystem::create_directories(options_.prefix, ec);
  if (ec) {
    why = options_.prefix.string() + ": " + ec.message();
    return false;
  }
  const auto lock_path = options_.prefix / "hklm.reg.lock";
  UniqueFd lock(::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0) {
    why = SystemError(lock_path, errno);
    return false;
  }
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      why = SystemError(lock_path, errno);
      return false;
    }
  }

  // The file as it is now, with whatever other writers stored since we read it.
  auto hive = std::make_shared<RegHive>();
  std::optional<FileVersion> version;
  if (!Load(*hive, version, why)) return false;
  RegKey* key = hive->Create(path);
  for (const auto& [name, value] : values) key->values().Set(name, value);
  const std::string text = SerializeRegHive(*hive);

  mode_t mode = 0644;
  struct stat st {};
  const bool existed = ::stat(file_.c_str(), &st) == 0;
  if (existed) mode = st.st_mode & 07777;

  const auto temp = options_.prefix / "hklm.reg.tmp";  // one writer at a time: the lock is held
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (out.get() < 0) {
    why = SystemError(temp, errno);
    return false;
  }
  struct stat written {};
  if (::fchmod(out.get(), mode) != 0 || !WriteAll(out.get(), text) || ::fsync(out.get()) != 0 ||
      ::fstat(out.get(), &written) != 0) {
    why = SystemError(temp, errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (existed && ::geteuid() == 0) {
    (void)!::fchown(out.get(), st.st_uid, st.st_gid);  // root keeps the file its owner's
  }
  if (::close(out.release()) != 0) {
    why = SystemError(temp, errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), file_.c_str()) != 0) {
    why = SystemError(file_, errno);
    ::unlink(temp.c_str());
    return false;
  }
  UniqueFd folder(::open(options_.prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::fsync(folder.get()) != 0) {
    why = SystemError(options_.prefix, errno);
    return false;
  }
  if (merged) *merged = key->values();
  // What was written is what the next open would read.
  snapshot_version_ = VersionOf<FileVersion>(written);
  snapshot_ = std::move(hive);
  return true;
}

}  // namespace qor
