#include "store/recode_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/system_error.h"

namespace qor::store {

bool ReadFileHead(const std::filesystem::path& file, std::span<std::uint8_t> buffer, std::size_t& length,
                  std::string& why) {
#ifdef _WIN32
  const int fd = ::_wopen(file.c_str(), _O_RDONLY | _O_BINARY);
#else
  // Non-blocking, so that a FIFO in the file's place cannot hold the program (it is refused
  // below), and never the program's controlling terminal, whose hang-up would end it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
  if (fd < 0) {
    why = SystemReason(errno);
    return false;
  }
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
    const ssize_t n = ::read(fd, buffer.data() + length, buffer.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      why = SystemReason(errno);
    }
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok;
}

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

}  // namespace

bool ReadSteadyFile(const std::filesystem::path& file, std::span<std::uint8_t> buffer, std::size_t& length,
                    std::string& why) {
  FileStat before{}, after{};
  if (StatOf(file, before) != 0) {
    why = SystemReason(errno);
    return false;
  }
  if (!ReadFileHead(file, buffer, length, why)) return false;
  constexpr double kQuiet = 0.2;  // seconds a file is left alone before it counts as written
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
