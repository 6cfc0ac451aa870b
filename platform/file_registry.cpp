#include "platform/file_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system_error.h"
#include "platform/text.h"
#include "platform/whole_file.h"

namespace qor {
namespace {

const KeyPath kSerialCommPath = {"HARDWARE", "DEVICEMAP", "SERIALCOMM"};

std::string SystemError(const std::filesystem::path& path, int err) {
  return path.string() + ": " + SystemReason(err);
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
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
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

// An account's name, or its number where it has none.
std::string AccountName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

// Who may not write `path` and who owns it: "у учётной записи nobody нет права записи в файл
// настроек (его владелец - root); запустите программу от имени учётной записи, которой запись
// разрешена".
// The account that owns `path`, or "" where it cannot be looked at.
std::string OwnerOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? AccountName(st.st_uid) : std::string();
}

std::string NoRightToWrite(const std::filesystem::path& path, bool folder) {
  const std::string owner = OwnerOf(path);
  std::string why = path.string() + ": у учётной записи " + AccountName(::geteuid()) + " нет права записи в " +
                    (folder ? "папку файла настроек" : "файл настроек");
  if (!owner.empty()) why += std::string(folder ? " (её" : " (его") + " владелец - " + owner + ")";
  return why + "; запустите программу от имени учётной записи, которой запись разрешена";
}

// The store's folder is missing, and `nearest`, the nearest folder that exists, may not be
// written to make it: "…/missing: папки файла настроек нет, а создать её учётная запись nobody не
// может: нет права записи в папку …/root-owned (её владелец - root); задайте в QOR_PREFIX
// существующую папку или запустите программу от имени учётной записи, которой запись разрешена".
std::string NoRightToMake(const std::filesystem::path& missing, const std::filesystem::path& nearest) {
  const std::string owner = OwnerOf(nearest);
  return missing.string() + ": папки файла настроек нет, а создать её учётная запись " + AccountName(::geteuid()) +
         " не может: нет права записи в папку " + nearest.string() + (owner.empty() ? "" : " (её владелец - " + owner + ")") +
         "; задайте в QOR_PREFIX существующую папку или запустите программу от имени учётной записи, которой запись "
         "разрешена";
}

class FileKey : public RegistryKey {
 public:
  enum class Kind { kStored, kCreated, kVolatile };

  // `readOnly`: why nothing may be written through it (empty: it may).
  FileKey(FileRegistryBackend& backend, KeyPath path, ValueList values, Kind kind, std::string readOnly = {})
      : backend_(backend), path_(std::move(path)), values_(std::move(values)), kind_(kind), read_only_(std::move(readOnly)) {}
  // A key of the file as read: its values are copied from `snapshot` when they are first read.
  FileKey(FileRegistryBackend& backend, KeyPath path, std::shared_ptr<const RegHive> snapshot, const ValueList& values,
          std::string readOnly)
      : backend_(backend), path_(std::move(path)), source_(std::move(snapshot)), source_values_(&values),
        kind_(Kind::kStored), read_only_(std::move(readOnly)) {}
  ~FileKey() override {
    if (kind_ == Kind::kCreated) backend_.ForgetCreated(path_);
  }

  std::optional<RegValue> QueryValue(std::string_view name) const override {
    const RegValue* value = Current().Find(name);
    return value ? std::optional<RegValue>(*value) : std::nullopt;
  }

  ValueList Values() const override { return Current(); }

  std::vector<std::string> ValueNames() const override {
    const auto& entries = Current().entries();
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) names.push_back(entry.first);
    return names;
  }

  void ExpectWrites(std::size_t count) override { pending_.reserve(pending_.size() + count); }

  bool SetValue(std::string_view name, RegValue value, std::string& why) override {
    if (!MayWrite(why)) return false;
    if (!IsValidValueName(name)) {
      why = "имя значения не может содержать символ NUL";
      return false;
    }
    pending_.emplace_back(std::string(name), std::move(value));
    return true;
  }

  bool DeleteValue(std::string_view name, std::string& why) override {
    if (!MayWrite(why)) return false;
    pending_.emplace_back(std::string(name), std::nullopt);
    return true;
  }

  bool Close(std::string& why) override {
    const bool created = kind_ == Kind::kCreated;
    if (created) {
      kind_ = Kind::kStored;
      backend_.ForgetCreated(path_);
    }
    if (committed_ == pending_.size() && !created) return true;
    // Not held while the store is read anew and written: read after the close, the key is what
    // the store then holds.
    if (source_) {
      source_.reset();
      source_values_ = nullptr;
      reread_ = true;
    }
    // The writes stay with the key for what it reads after its close, read from them when asked.
    const bool ok = committed_ == 0
                        ? backend_.Commit(path_, pending_, why)
                        : backend_.Commit(path_, {pending_.begin() + static_cast<std::ptrdiff_t>(committed_), pending_.end()}, why);
    committed_ = pending_.size();
    return ok;
  }

 private:
  bool MayWrite(std::string& why) const {
    if (kind_ == Kind::kVolatile) {
      why = "список последовательных портов составляется по имеющимся устройствам и не сохраняется";
      return false;
    }
    if (!read_only_.empty()) {
      why = read_only_;
      return false;
    }
    return true;
  }

  // The values with the writes made so far: brought up to date when they are read, so that a
  // writer that only writes (an import of a million values) keeps its writes once, not twice.
  const ValueList& Current() const {
    if (source_) {
      values_ = *source_values_;
      source_.reset();
    }
    if (reread_) {
      values_ = backend_.StoredValues(path_);
      applied_ = pending_.size();
      reread_ = false;
    }
    for (; applied_ < pending_.size(); ++applied_) {
      const auto& [name, value] = pending_[applied_];
      if (value) {
        values_.Set(name, *value);
      } else {
        values_.Remove(name);
      }
    }
    return values_;
  }

  FileRegistryBackend& backend_;
  KeyPath path_;
  mutable ValueList values_;
  mutable std::shared_ptr<const RegHive> source_;  // until the values are first read
  const ValueList* source_values_ = nullptr;       // in source_
  mutable bool reread_ = false;                    // the values are the store's since the close
  Kind kind_;
  std::string read_only_;
  std::vector<std::pair<std::string, std::optional<RegValue>>> pending_;  // nothing: deleted
  mutable std::size_t applied_ = 0;  // how many of pending_ values_ has
  std::size_t committed_ = 0;        // how many of pending_ a close stored (or failed to)
};

// `folder`, or the nearest folder above it that exists ("." for an empty path).
std::filesystem::path NearestExisting(std::filesystem::path folder) {
  std::error_code ec;
  if (folder.empty()) return ".";
  while (!std::filesystem::exists(folder, ec) && folder.has_parent_path() && folder.parent_path() != folder) {
    folder = folder.parent_path();
  }
  // A relative path none of whose folders is there begins in the working folder.
  if (!std::filesystem::exists(folder, ec) && folder.is_relative()) return ".";
  return folder;
}

// What cures a store on a read-only file system.
constexpr char kReadOnlyCure[] =
    "; перемонтируйте её для записи или задайте в QOR_PREFIX папку, в которую можно писать";

bool ReadOnlyFileSystem(const std::filesystem::path& path) {
  struct statvfs fs {};
  return ::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// The folder the store file `target` is replaced in.
std::filesystem::path FolderOf(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : ".";
}

// The lock of the store file `target`: beside it, so that writers that reach it through different
// links take the same lock.
std::filesystem::path LockPathOf(const std::filesystem::path& target) {
  return FolderOf(target) / (target.filename().string() + ".lock");
}

// The names of a writer's temporary files beside `target` begin so, and end in six characters of
// mkstemp's: a name no user gives a file of their own by chance.
std::string TemporaryStem(const std::filesystem::path& target) { return target.filename().string() + ".tmp.qor."; }

// The files beside `target` named as a writer's temporary files are.
std::vector<std::filesystem::path> TemporariesOf(const std::filesystem::path& target) {
  const std::string stem = TemporaryStem(target);
  const std::filesystem::path folder = FolderOf(target);
  std::vector<std::filesystem::path> files;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return files;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() == stem.size() + 6 && name.substr(0, stem.size()) == stem) files.push_back(folder / name);
  }
  return files;
}

// A file of the store's beside `target` (the store itself, its lock or a writer's temporary) that
// another account owns: in a folder that anybody may write with the sticky bit, another account
// may have put it there for root to read, write back or remove.
std::optional<std::string> ForeignStoreFile(const std::filesystem::path& target) {
  std::vector<std::filesystem::path> files = TemporariesOf(target);
  files.push_back(target);
  files.push_back(LockPathOf(target));
  for (const std::filesystem::path& file : files) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
      return file.string() + ": файл принадлежит учётной записи " + AccountName(st.st_uid) +
             "; от имени root файл настроек здесь не записывается";
    }
  }
  return std::nullopt;
}

}  // namespace

FileRegistryBackend::FileRegistryBackend(FileRegistryOptions options)
    : options_(std::move(options)), file_(options_.prefix / "hklm.reg") {
  if (!options_.may_write) options_.may_write = SystemMayWrite;
  if (!options_.strict_owner) options_.strict_owner = ::geteuid() == 0;
}

std::vector<std::filesystem::path> FileRegistryBackend::LinkChain() const {
  std::vector<std::filesystem::path> chain{file_};
  for (int hops = 0; hops < 40; ++hops) {  // the system's own bound on a chain of links
    std::error_code ec;
    const std::filesystem::path& link = chain.back();
    if (!std::filesystem::is_symlink(link, ec)) break;
    const std::filesystem::path next = std::filesystem::read_symlink(link, ec);
    if (ec) break;
    chain.push_back(next.is_absolute() ? next : link.parent_path() / next);
  }
  return chain;
}

std::filesystem::path FileRegistryBackend::ReplacedFile() const { return LinkChain().back(); }

std::optional<FileRegistryBackend::Refusal> FileRegistryBackend::WriteRefusal(const std::filesystem::path& target,
                                                                             std::string& why) const {
  std::error_code ec;
  if (*options_.strict_owner) {
    // No link on the way to the file that another account owns, and no folder that it controls,
    // from the root folder to where the file is replaced and the lock taken.
    if (auto unsafe = UnsafeForRoot(file_, "файл настроек")) {
      why = *unsafe;
      return Refusal::kUnsafeForRoot;
    }
    if (auto foreign = ForeignStoreFile(target)) {
      why = *foreign;
      return Refusal::kUnsafeForRoot;
    }
  }
  if (std::filesystem::exists(target, ec)) {
    if (ReadOnlyFileSystem(target)) {
      why = target.string() + ": " + SystemReason(EROFS) + kReadOnlyCure;
      return Refusal::kReadOnlyFileSystem;
    }
    if (!options_.may_write(target)) {
      why = NoRightToWrite(target, false);
      return Refusal::kNoRight;
    }
  }
  // Replacing the file, or creating it, needs its folder (or the nearest folder that exists).
  const std::filesystem::path folder = NearestExisting(target.parent_path());
  if (ReadOnlyFileSystem(folder)) {
    why = folder.string() + ": " + SystemReason(EROFS) + kReadOnlyCure;
    return Refusal::kReadOnlyFileSystem;
  }
  if (!options_.may_write(folder)) {
    why = folder == target.parent_path() ? NoRightToWrite(folder, true) : NoRightToMake(target.parent_path(), folder);
    return Refusal::kNoRight;
  }
  return std::nullopt;
}

namespace {

template <typename Version>
Version VersionOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}


std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull) {
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// When the open file was made, where the file system keeps it: a file rewritten in place keeps
// it, a file put in its place by a rename has its own.
std::optional<timespec> BirthOf(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return std::nullopt;
  return timespec{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
}

bool SameBirth(const std::optional<timespec>& a, const std::optional<timespec>& b) {
  return !a || !b || (a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec);
}

std::string FingerprintText(std::uint64_t hash, std::uintmax_t size) {
  return std::to_string(size) + ":" + std::to_string(hash);
}

}  // namespace

std::optional<std::string> FileRegistryBackend::Damage() {
  std::string why;
  if (Snapshot(why) || !damaged_) return std::nullopt;
  return why;
}

ValueList FileRegistryBackend::StoredValues(const KeyPath& path) {
  std::string why;
  const std::shared_ptr<const RegHive> snapshot = Snapshot(why);
  const RegKey* key = snapshot ? snapshot->Find(path) : nullptr;
  return key ? key->values() : ValueList();
}

std::optional<std::string> FileRegistryBackend::Fingerprint() {
  std::string why;
  if (!Snapshot(why)) return std::nullopt;
  return snapshot_fingerprint_;
}

bool FileRegistryBackend::Load(RegHive& hive, std::optional<FileVersion>& version, std::string& why) const {
  for (int attempt = 0;; ++attempt) {
    bool unsettled = false;
    hive = RegHive();
    const bool ok = LoadOnce(hive, version, why, unsettled);
    if (!unsettled) return ok;
    if (attempt == 20) {
      why = file_.string() + ": файл меняется, пока его читают (его правят на месте?); ничего не записано";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

bool FileRegistryBackend::LoadOnce(RegHive& hive, std::optional<FileVersion>& version, std::string& why,
                                   bool& unsettled) const {
  version.reset();
  damaged_ = false;
  loaded_fingerprint_ = "none";
  loaded_birth_.reset();
  // Non-blocking, so that a FIFO in the file's place cannot hold the program; it is refused below.
  UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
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
    why = file_.string() + ": это не обычный файл";
    damaged_ = true;
    return false;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > options_.max_file_size) {
    damaged_ = true;
    why = file_.string() + ": файл слишком велик для файла настроек (" + std::to_string(st.st_size) +
          " байт)";
    return false;
  }
  // Read into one buffer of the file's size (and a little to see it grow meanwhile).
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t length = 0;
  while (true) {
    const ssize_t n = ::read(fd.get(), bytes.data() + length, bytes.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = SystemError(file_, errno);
      return false;
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
    if (length > options_.max_file_size) {
      why = file_.string() + ": файл слишком велик для файла настроек";
      return false;
    }
    if (length == bytes.size()) bytes.resize(std::min<std::size_t>(bytes.size() * 2, options_.max_file_size + 1));
  }
  bytes.resize(length);
  // Rewritten in place meanwhile (a hand edit that truncates and writes): what was read is no file
  // that ever was whole, and is read again.
  struct stat after {};
  struct stat named {};
  if (::fstat(fd.get(), &after) != 0 || !(VersionOf<FileVersion>(after) == *version) ||
      static_cast<std::uintmax_t>(after.st_size) != length || ::stat(file_.c_str(), &named) != 0 ||
      named.st_ino != after.st_ino || named.st_dev != after.st_dev) {
    unsettled = true;
    return false;
  }
  loaded_fingerprint_ = FingerprintText(Fnv1a(bytes), length);
  loaded_birth_ = BirthOf(fd.get());
  RegParseError error;
  if (!ParseRegFile(bytes, hive, error)) {
    why = file_.string() + ":" + std::to_string(error.line) + ": " + error.message;
    damaged_ = true;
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
  snapshot_fingerprint_ = loaded_fingerprint_;
  snapshot_birth_ = loaded_birth_;
  return snapshot_;
}

std::unique_ptr<RegistryKey> FileRegistryBackend::OpenKey(const KeyPath& path, bool create, std::string& why) {
  return Open(path, create, false, why);
}

std::unique_ptr<RegistryKey> FileRegistryBackend::OpenKeyToRead(const KeyPath& path, std::string& why) {
  return Open(path, false, true, why);
}

std::unique_ptr<RegistryKey> FileRegistryBackend::Open(const KeyPath& path, bool create, bool to_read, std::string& why) {
  no_such_key_ = false;
  access_denied_ = false;
  // As the registry's full access, a key opens only to a process that may write the store; to be
  // read, it opens all the same (not written through), but not to root where another account
  // controls the store.
  std::string unwritable;
  const std::optional<Refusal> refusal = WriteRefusal(ReplacedFile(), unwritable);
  if (refusal && (!to_read || refusal == Refusal::kUnsafeForRoot)) {
    why = unwritable;
    // A read-only file system keeps every account from writing, as a missing right keeps this one:
    // the store is read to be seen.
    access_denied_ = refusal == Refusal::kNoRight || refusal == Refusal::kReadOnlyFileSystem;
    return nullptr;
  }
  const std::shared_ptr<const RegHive> snapshot = Snapshot(why);
  if (!snapshot) return nullptr;
  if (const RegKey* key = snapshot->Find(path)) {
    return std::make_unique<FileKey>(*this, path, snapshot, key->values(), unwritable);
  }
  if (IsCreated(path)) return std::make_unique<FileKey>(*this, path, ValueList{}, FileKey::Kind::kStored, unwritable);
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
    return std::make_unique<FileKey>(*this, path, std::move(ports), FileKey::Kind::kVolatile);
  }
  if (!create) {
    why = "ключ не найден";
    no_such_key_ = true;
    return nullptr;
  }
  if (!IsValidKeyPath(path, &why)) return nullptr;
  // Stored with the key's first values when it is closed: a key never reaches the file without
  // the values it was created for.
  created_.push_back(path);
  return std::make_unique<FileKey>(*this, path, ValueList{}, FileKey::Kind::kCreated);
}

namespace {

// Whether `inner` is `outer` or a key above it, names compared without regard to case.
bool IsAncestorOrSelf(const KeyPath& inner, const KeyPath& outer) {
  if (inner.size() > outer.size()) return false;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (text::FoldCase(inner[i]) != text::FoldCase(outer[i])) return false;
  }
  return true;
}

}  // namespace

bool FileRegistryBackend::IsCreated(const KeyPath& path) const {
  for (const auto& created : created_) {
    if (IsAncestorOrSelf(path, created)) return true;
  }
  return false;
}

void FileRegistryBackend::ForgetCreated(const KeyPath& path) {
  for (auto it = created_.begin(); it != created_.end(); ++it) {
    if (it->size() == path.size() && IsAncestorOrSelf(path, *it)) {
      created_.erase(it);
      return;
    }
  }
}

namespace {

// Who holds a lock on the file open as `fd`, from the kernel's list of locks: "process 1234
// (QorSerialCfg)", or nothing when it cannot be told.
std::string LockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters have "->" after the number.
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, id;
    fields >> number >> kind;
    if (kind == "->") continue;
    fields >> mode >> access >> pid >> id;
    if (kind != "FLOCK" || id != wanted) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return "процесс " + pid + (name.empty() ? "" : " (" + name + ")");
  }
  return {};
}

// The lock file is as readable as the store is writable: only who may store may take it.
mode_t LockMode(const struct stat* store) {
  mode_t mode = S_IRUSR | S_IWUSR;
  if (store && (store->st_mode & S_IWGRP)) mode |= S_IRGRP | S_IWGRP;
  if (store && (store->st_mode & S_IWOTH)) mode |= S_IROTH | S_IWOTH;
  return mode;
}

// Opens (creating when missing) and takes the lock file, never through a link and never waiting
// longer than `timeout`. `store` is the store file's status when it exists, `folder` the prefix's.
bool TakeLock(const std::filesystem::path& lock_path, const struct stat* store, const struct stat& folder,
              std::chrono::milliseconds timeout, UniqueFd& lock, std::string& why) {
  const mode_t mode = LockMode(store);
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool created = true;
  lock = UniqueFd(::open(lock_path.c_str(), kFlags | O_CREAT | O_EXCL, mode));
  if (lock.get() < 0 && errno == EEXIST) {
    created = false;
    lock = UniqueFd(::open(lock_path.c_str(), kFlags));
  }
  if (lock.get() < 0) {
    why = errno == ELOOP ? lock_path.string() + ": файл блокировки - символическая ссылка, по ссылкам он не открывается"
                         : SystemError(lock_path, errno);
    return false;
  }
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0) {
    why = SystemError(lock_path, errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = lock_path.string() + ": файл блокировки - не обычный файл";
    return false;
  }
  if (created) {
    (void)!::fchmod(lock.get(), mode);  // the umask may have taken bits the store's writers need
    if (::geteuid() == 0) {  // root leaves the lock to whoever owns the store
      (void)!::fchown(lock.get(), store ? store->st_uid : folder.st_uid, store ? store->st_gid : folder.st_gid);
    }
  } else if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != mode) {
    (void)!::fchmod(lock.get(), mode);  // an older, more readable lock file
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      why = SystemError(lock_path, errno);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      const std::string holder = LockHolder(lock.get());
      why = lock_path.string() + ": файл настроек заблокирован другой программой" +
            (holder.empty() ? std::string() : " (" + holder + ")") + "; ничего не записано";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Removes the temporary files that writers killed before their rename left beside `target`.
// Only a writer holding the lock makes them, so under the lock every one of this account's is
// stale; a file of another name or another account's is nobody's to remove.
void RemoveStaleTemporaries(const std::filesystem::path& target) {
  for (const std::filesystem::path& file : TemporariesOf(target)) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(file.c_str());
  }
}

}  // namespace

class FileRegistryBackend::HeldLock : public StoreLock {
 public:
  explicit HeldLock(FileRegistryBackend& backend) : backend_(backend) {}
  ~HeldLock() override {
    ::close(std::exchange(backend_.held_lock_, -1));
    backend_.held_lock_path_.clear();
    backend_.write_onto_.reset();
  }

 private:
  FileRegistryBackend& backend_;
};

bool FileRegistryBackend::LockFor(const std::filesystem::path& target, std::filesystem::path& lock_path, int& lock_fd,
                                  std::string& why) {
  if (WriteRefusal(target, why)) return false;
  std::error_code ec;
  std::filesystem::create_directories(options_.prefix, ec);
  if (ec) {
    why = options_.prefix.string() + ": " + SystemReason(ec.value());
    return false;
  }
  // The lock belongs to the file that is replaced: writers that reach it through different links
  // take the same lock, beside it.
  const std::filesystem::path target_folder = FolderOf(target);
  struct stat folder {};
  if (::stat(target_folder.c_str(), &folder) != 0) {
    why = SystemError(target_folder, errno);
    return false;
  }
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  UniqueFd lock;
  lock_path = LockPathOf(target);
  if (!TakeLock(lock_path, existed ? &st : nullptr, folder, options_.lock_timeout, lock, why)) return false;
  lock_fd = lock.release();
  return true;
}

std::unique_ptr<StoreLock> FileRegistryBackend::LockStore(std::string& why) {
  if (held_lock_ >= 0) {
    why = "файл настроек уже заблокирован этой программой";
    return nullptr;
  }
  int fd = -1;
  if (!LockFor(ReplacedFile(), held_lock_path_, fd, why)) {
    held_lock_path_.clear();
    return nullptr;
  }
  held_lock_ = fd;
  return std::make_unique<HeldLock>(*this);
}

bool FileRegistryBackend::Commit(const KeyPath& path,
                                 const std::vector<std::pair<std::string, std::optional<RegValue>>>& values,
                                 std::string& why) {
  if (!IsValidKeyPath(path, &why)) return false;
  const std::filesystem::path target = ReplacedFile();
  UniqueFd own_lock;
  if (held_lock_ >= 0) {
    // Under the lock LockStore holds, the write goes where that lock belongs, or nowhere.
    if (WriteRefusal(target, why)) return false;
    if (LockPathOf(target) != held_lock_path_) {
      why = file_.string() + ": файл настроек сменил место (ссылку), пока шла запись; ничего не записано";
      return false;
    }
  } else {
    std::filesystem::path lock_path;
    int fd = -1;
    if (!LockFor(target, lock_path, fd, why)) return false;
    own_lock = UniqueFd(fd);
  }
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;

  // The file as it is now, with whatever other writers stored since we read it. The copy read
  // before goes first: a large file is not held twice.
  const std::optional<FileVersion> seen = snapshot_version_;
  const std::optional<timespec> seen_birth = snapshot_birth_;
  snapshot_.reset();
  snapshot_version_.reset();
  auto hive = std::make_shared<RegHive>();
  std::optional<FileVersion> version;
  if (options_.before_write_reads) options_.before_write_reads();
  if (!Load(*hive, version, why)) return false;
  // Under the lock the caller compared the store with what it read and decided on that: a file
  // that a program which takes no lock put in place meanwhile (an editor that saves by rename) is
  // not merged into.
  if (write_onto_ && loaded_fingerprint_ != *write_onto_) {  // set only while LockStore's lock is held
    why = file_.string() + ": " + std::string(kStoreChangedWithoutLock) + "; ничего не записано";
    return false;
  }
  // Writers of the store replace it whole under the lock; the same file changed since it was
  // read was rewritten in place (by hand, say), perhaps not to its end yet: its content is not
  // written back. The next save reads it anew, and the window asks about it first.
  if (seen && version && seen->device == version->device && seen->inode == version->inode &&
      SameBirth(seen_birth, loaded_birth_) && !(*seen == *version)) {
    why = file_.string() + ": файл настроек изменён на месте другой программой после того, как его прочли; ничего не "
                           "записано, сохраните ещё раз";
    return false;
  }
  RegKey* key = hive->Create(path);
  key->values().Reserve(key->values().entries().size() + values.size());
  for (const auto& [name, value] : values) {
    if (value) {
      key->values().Set(name, *value);
    } else {
      key->values().Remove(name);
    }
  }
  const std::filesystem::path folder_path = FolderOf(target);
  RemoveStaleTemporaries(target);
  // A fresh name, created exclusively: nothing planted under a known name is ever followed.
  std::string temp = (folder_path / (TemporaryStem(target) + "XXXXXX")).string();
  UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) {
    why = SystemError(temp, errno);
    return false;
  }
  const mode_t mode = existed ? (st.st_mode & 07777) : 0644;
  // Written in pieces as it is made; a file that the reader would refuse as too large is not
  // finished and never replaces the store.
  std::uintmax_t size = 0;
  std::uint64_t hash = Fnv1a({});
  bool too_large = false;
  const bool wrote = WriteRegHive(*hive, [&](std::string_view piece) {
    size += piece.size();
    hash = Fnv1a(piece, hash);
    if (size > options_.max_file_size) {
      too_large = true;
      return false;
    }
    return WriteAll(out.get(), piece);
  });
  if (too_large) {
    ::unlink(temp.c_str());
    why = file_.string() + ": настройки заняли бы больше, чем может вместить файл настроек (" +
          std::to_string(options_.max_file_size) + " байт); ничего не записано";
    return false;
  }
  struct stat written {};
  if (::fchmod(out.get(), mode) != 0 || !wrote || ::fsync(out.get()) != 0 || ::fstat(out.get(), &written) != 0) {
    why = SystemError(temp, errno);
    ::unlink(temp.c_str());
    return false;
  }
  const std::optional<timespec> birth = BirthOf(out.get());
  if (existed && ::geteuid() == 0) {
    (void)!::fchown(out.get(), st.st_uid, st.st_gid);  // root keeps the file its owner's
  }
  if (::close(out.release()) != 0) {
    why = SystemError(temp, errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    why = SystemError(target, errno);
    ::unlink(temp.c_str());
    return false;
  }
  UniqueFd synced(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced.get() < 0 || ::fsync(synced.get()) != 0) {
    why = SystemError(folder_path, errno);
    return false;
  }
  // What was written is what the next open would read.
  snapshot_version_ = VersionOf<FileVersion>(written);
  snapshot_ = std::move(hive);
  snapshot_fingerprint_ = FingerprintText(hash, size);
  snapshot_birth_ = birth;
  if (write_onto_) write_onto_ = snapshot_fingerprint_;  // the next write of this lock goes onto this one
  return true;
}

void FileRegistryBackend::WriteOnlyOnto(std::optional<std::string> fingerprint) {
  if (held_lock_ >= 0) write_onto_ = std::move(fingerprint);
}

}  // namespace qor
