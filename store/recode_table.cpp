#include "store/recode_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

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

bool ReadTableFile(const std::filesystem::path& file, RecodeTable& table, std::string& why) {
  RecodeTable buffer = table;
  std::size_t length = 0;
  if (!ReadFileHead(file, buffer, length, why)) return false;
  table = buffer;
  return true;
}

}  // namespace qor::store
