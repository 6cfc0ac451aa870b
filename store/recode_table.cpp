#include "store/recode_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <dirent.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/system_error.h"

namespace qor::store {

namespace {

// Opens `file` to be read. Non-blocking, so that a FIFO in the file's place cannot hold the program
// (it is refused by the reader), and never the program's controlling terminal, whose hang-up would
// end it. On Windows with `denyWriters` no other program may have it open for writing.
int OpenToRead(const std::filesystem::path& file, bool denyWriters, std::string& why) {
#ifdef _WIN32
  int fd = -1;
  if (::_wsopen_s(&fd, file.c_str(), _O_RDONLY | _O_BINARY, denyWriters ? _SH_DENYWR : _SH_DENYNO, 0) == 0) return fd;
  const int err = errno;
  if (denyWriters && err == EACCES && ::_wsopen_s(&fd, file.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0) == 0) {
    ::_close(fd);
    why = kStillWritten;
    return -1;
  }
  why = SystemReason(err);
  return -1;
#else
  static_cast<void>(denyWriters);  // the reader asks (WriterHolds)
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) why = SystemReason(errno);
  return fd;
#endif
}

// Reads what `buffer` holds at most from the open file `fd`, which must be a regular file.
bool ReadOpened(int fd, std::span<std::uint8_t> buffer, std::size_t& length, std::string& why) {
  struct stat st {};
  length = 0;
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    why = SystemReason(errno);
  } else if (!S_ISREG(st.st_mode)) {
    ok = false;
    why = S_ISDIR(st.st_mode) ? SystemReason(EISDIR) : "это не обычный файл";
  }
  while (ok && length < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + length, static_cast<unsigned>(std::min<std::size_t>(buffer.size() - length, 1u << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      why = SystemReason(errno);
    }
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  return ok;
}

#ifndef _WIN32
// Whether another process has the file open as `fd` for writing, from /proc: what a lease tells
// the file's owner (and root), told for the processes this account may look into.
bool OpenForWritingElsewhere(int fd) {
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> processes(::opendir("/proc"), &::closedir);
  if (!processes) return false;
  const std::string self = std::to_string(::getpid());
  while (const dirent* process = ::readdir(processes.get())) {
    const std::string pid = process->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> open(::opendir(fds.c_str()), &::closedir);
    if (!open) continue;
    while (const dirent* entry = ::readdir(open.get())) {
      if (entry->d_name[0] == '.') continue;
      struct stat st {};
      if (::stat((fds + "/" + entry->d_name).c_str(), &st) != 0 || st.st_ino != mine.st_ino || st.st_dev != mine.st_dev) {
        continue;
      }
      std::ifstream info("/proc/" + pid + "/fdinfo/" + entry->d_name);
      std::string field;
      unsigned long flags = 0;
      while (info >> field) {
        if (field == "flags:") {
          info >> std::oct >> flags;
          break;
        }
      }
      if ((flags & O_ACCMODE) != O_RDONLY) return true;
    }
  }
  return false;
}

// Whether another process holds the file open as `fd` (read-only) for writing: a read lease is
// refused then. Where no lease may be taken (another account's file, a file system without
// leases), /proc says it for the processes this account may look into.
bool WriterHolds(int fd) {
  // A writer that opens the file in the moment the lease is held breaks it with this signal,
  // whose default is to do nothing (SIGIO's would end the program).
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno == EAGAIN) return true;
  return OpenForWritingElsewhere(fd);
}
#endif

}  // namespace

namespace {

#ifdef _WIN32
using FileStat = struct _stat64;
int StatOf(const std::filesystem::path& file, FileStat& st) { return ::_wstat64(file.c_str(), &st); }
bool SameFile(const FileStat& a, const FileStat& b) {
  return a.st_size == b.st_size && a.st_mtime == b.st_mtime && a.st_ctime == b.st_ctime;
}
// Windows keeps whole seconds here: within the second it was written, a file counts as fresh.
double SecondsSinceWritten(const FileStat& st) { return static_cast<double>(std::time(nullptr) - st.st_mtime) - 1.0; }
#else
using FileStat = struct stat;
int StatOf(const std::filesystem::path& file, FileStat& st) { return ::stat(file.c_str(), &st); }
bool SameFile(const FileStat& a, const FileStat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}
double SecondsSinceWritten(const FileStat& st) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) + static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
}
#endif

// Whether `file`, as `st` describes it, is a file to read: a regular file, and not one the kernel
// makes up as it is read (/proc, /sys), whose size says nothing. Anything else is refused before
// it is opened: opening a serial device raises its modem lines.
bool IsFileToRead(const std::filesystem::path& file, const FileStat& st, std::string& why) {
  bool regular = (st.st_mode & S_IFMT) == S_IFREG;
#ifndef _WIN32
  constexpr long kProc = 0x9fa0, kSysfs = 0x62656572;  // PROC_SUPER_MAGIC, SYSFS_MAGIC
  struct statfs fs {};
  if (regular && ::statfs(file.c_str(), &fs) == 0) regular = fs.f_type != kProc && fs.f_type != kSysfs;
#else
  static_cast<void>(file);
#endif
  if (!regular) why = "это не обычный файл";
  return regular;
}

// Opens `file` to be read once it has been looked at (`st`): only a file to read is opened, and
// the file opened must be the one looked at. -1, with `why`, otherwise.
int OpenLookedAt(const std::filesystem::path& file, bool denyWriters, FileStat& st, std::string& why) {
  if (StatOf(file, st) != 0) {
    why = SystemReason(errno);
    return -1;
  }
  if (!IsFileToRead(file, st, why)) return -1;
  const int fd = OpenToRead(file, denyWriters, why);
#ifndef _WIN32  // on Windows it is opened with the writers shut out, by its name alone
  FileStat opened{};
  if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
    ::close(fd);
    why = "файл изменился, пока его читали";
    return -1;
  }
#endif
  return fd;
}

}  // namespace

const char kStillWritten[] = "файл ещё открыт для записи другой программой; дождитесь, пока она его допишет";

bool ReadFileHead(const std::filesystem::path& file, std::span<std::uint8_t> buffer, std::size_t& length,
                  std::string& why) {
  FileStat st{};
  const int fd = OpenLookedAt(file, false, st, why);
  if (fd < 0) return false;
  const bool ok = ReadOpened(fd, buffer, length, why);
  ::close(fd);
  return ok;
}

bool ReadSteadyFile(const std::filesystem::path& file, std::span<std::uint8_t> buffer, std::size_t& length,
                    std::string& why) {
  FileStat before{}, after{};
  const int fd = OpenLookedAt(file, true, before, why);
  if (fd < 0) return false;
#ifndef _WIN32
  if (WriterHolds(fd)) {
    ::close(fd);
    why = kStillWritten;
    return false;
  }
#endif
  bool ok = ReadOpened(fd, buffer, length, why);
#ifndef _WIN32
  // A writer that opened it while it was read.
  if (ok && WriterHolds(fd)) {
    ok = false;
    why = kStillWritten;
  }
#endif
  ::close(fd);
  if (!ok) return false;
  // A writer that opens the file for each piece leaves it closed between them: a file written a
  // moment ago is looked at again once it has been left alone a little.
  constexpr double kQuiet = 0.2;  // seconds
  const double age = SecondsSinceWritten(before);
  if (age < kQuiet) std::this_thread::sleep_for(std::chrono::duration<double>(kQuiet - std::max(0.0, age)));
  const bool whole = length == buffer.size() || static_cast<std::uintmax_t>(length) == static_cast<std::uintmax_t>(before.st_size);
  if (StatOf(file, after) != 0 || !SameFile(before, after) || !whole) {
    why = "файл изменился, пока его читали";
    return false;
  }
  return true;
}

bool ReadTableFile(const std::filesystem::path& file, RecodeTable& table, std::string& why) {
  RecodeTable buffer = table;
  std::size_t length = 0;
  if (!ReadFileHead(file, buffer, length, why)) return false;
  table = buffer;
  return true;
}

}  // namespace qor::store
