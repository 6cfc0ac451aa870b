/*
 * Replaces a file by writing a new one in the same folder and renaming it over the target.
 * WriteWholeFile first follows links to the real target, then, when run as root on systems other
 * than Windows, has UnsafeForRoot walk the path, and refuses a target that is not a regular file.
 * Only then does it create the temporary file, write it, flush it, close it and rename it, in that
 * order. The first error is kept for the message, and the temporary file is unlinked on failure.
 */
#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "platform/system_error.h"

namespace qor {
namespace {

std::string NotRegular(bool folder) { return folder ? SystemReason(EISDIR) : "это не обычный файл"; }

// A name beside `target` that nobody uses yet, for the file that replaces it.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target, unsigned attempt) {
  // Seeded from the clock once per process, so that two programs writing beside the same target
  // are unlikely to pick the same names. For "table.dat" the result looks like ".table.dat.", a
  // random number, the attempt and ".tmp".
  static std::minstd_rand random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const auto name = target.filename().native() + std::filesystem::path::string_type(1, '.') +
                    std::filesystem::path(std::to_string(random()) + std::to_string(attempt) + ".tmp").native();
  return target.parent_path() / (std::filesystem::path::string_type(1, '.') + name);
}

}  // namespace

#ifndef _WIN32
// Resolves the path by hand, one name at a time, so that the owner of each link and the rights on
// each folder can be looked at before the next name is taken. Resolving it in one call would hide
// the links on the way.
std::optional<std::string> UnsafeForRoot(const std::filesystem::path& file, std::string_view what) {
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(file, ec);
  if (ec) return file.string() + ": " + SystemReason(ec.value());
  // The names still to look up, in order; a link puts the names of its target before them.
  std::deque<std::filesystem::path> names(std::next(whole.begin()), whole.end());
  std::filesystem::path at = whole.root_path();  // a folder reached without a link on the way
  const auto unsafe_folder = [&](const std::filesystem::path& folder) -> std::optional<std::string> {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;  // the write then says why
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Passes a folder of root's that only root may write, or a shared one with the sticky bit:
    // mode 1777 passes, 0775 does not, since write permission for the group counts as well.
    if (st.st_uid == 0 && !(others_write && !(st.st_mode & S_ISVTX))) return std::nullopt;
    return folder.string() + ": папкой распоряжается другая учётная запись (владелец или право записи); от имени root " +
           std::string(what) + " здесь не записывается";
  };
  int links = 0;
  while (!names.empty()) {
    const std::filesystem::path name = names.front();
    names.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Dropping the last name is correct only because `at` never contains a link; after a link
      // the parent would be that of its target. At the root this stays at the root.
      at = at.parent_path();
      continue;
    }
    // Whoever may change this folder decides what its next name is.
    if (auto unsafe = unsafe_folder(at)) return unsafe;
    const std::filesystem::path next = at / name;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return std::nullopt;  // made from here on, by root
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0) {
        return next.string() + ": ссылка принадлежит другой учётной записи; от имени root по ней ничего не записывается";
      }
      if (++links > 40) return next.string() + ": " + SystemReason(ELOOP);  // the system's own bound
      const std::filesystem::path target = std::filesystem::read_symlink(next, ec);
      if (ec) return next.string() + ": " + SystemReason(ec.value());
      // An absolute target restarts the walk at the root, while a relative one continues from the
      // folder that holds the link. If /var/run leads to /run, then /var/run/x goes on from / with
      // the names "run" and "x".
      if (target.is_absolute()) at = target.root_path();
      const std::vector<std::filesystem::path> parts(target.is_absolute() ? std::next(target.begin()) : target.begin(),
                                                     target.end());
      names.insert(names.begin(), parts.begin(), parts.end());
      continue;
    }
    at = next;
  }
  return std::nullopt;
}
#endif

bool WriteWholeFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes, std::string& why) {
  // The file a link leads to is the one replaced (or made, when the link leads nowhere yet).
  std::vector<std::filesystem::path> links;
  std::filesystem::path target = file;
  // Links are followed here because a rename onto a link would replace the link itself. The loop
  // ends at the first name that is not a link, whether or not it exists.
  for (std::error_code ec; std::filesystem::is_symlink(target, ec);) {
    if (links.size() == 40) {  // the system's own bound on a chain of links
      why = SystemReason(ELOOP);
      return false;
    }
    const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) {
      why = SystemReason(ec.value());
      return false;
    }
    links.push_back(target);
    // A relative target counts from the link's own folder, not from the current one: /home/out.csv
    // leading to data/t.csv means /home/data/t.csv.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  if (target.parent_path().empty()) target = std::filesystem::path(".") / target;
#ifndef _WIN32
  if (::geteuid() == 0) {
    // Given `file`, not `target`: the links are already resolved in `target`, and their owners
    // would go unchecked.
    if (auto unsafe = UnsafeForRoot(file)) {
      why = *unsafe;
      return false;
    }
  }
#endif
#ifdef _WIN32
  std::error_code ec;
  const auto status = std::filesystem::status(target, ec);
  const bool exists = !ec && std::filesystem::exists(status);
  if (exists && !std::filesystem::is_regular_file(status)) {
    why = NotRegular(std::filesystem::is_directory(status));
    return false;
  }
  std::filesystem::path temp;
  int fd = -1;
  // Only a name already taken is worth another try; any other error would come back each time.
  // _O_EXCL makes the check and the creation one step, so an existing file is never opened.
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = TemporaryBeside(target, attempt);
    fd = ::_wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    why = SystemReason(errno);
    return false;
  }
  bool ok = true;
  int err = 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    // _write takes an unsigned count and returns an int, so large data goes in pieces of at most 1
    // MiB; 2.5 MiB takes three calls when each is written in full.
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    const int n = ::_write(fd, bytes.data() + done, piece);
    // Zero bytes written is treated as a full disk; going on would repeat the same call forever.
    if (n <= 0) {
      ok = false;
      err = n < 0 ? errno : ENOSPC;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (ok && ::_commit(fd) != 0) {
    ok = false;
    err = errno;
  }
  // The file is closed even after a failure, as the descriptor must be released before the file
  // can be renamed or deleted. An earlier error takes precedence over one from closing.
  if (::_close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    // SystemReason understands errno values, not Windows codes, so the failure is reduced to no
    // access or a general input/output error.
    err = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  }
  if (!ok) {
    ::_wunlink(temp.c_str());
    why = SystemReason(err);
  }
  return ok;
#else
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  // Only ENOENT means there is a file to create; after any other failure it is unknown what stands
  // there, so nothing is written.
  if (!exists && errno != ENOENT) {
    why = SystemReason(errno);
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    why = NotRegular(S_ISDIR(st.st_mode));
    return false;
  }
  std::filesystem::path temp;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = TemporaryBeside(target, attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    why = SystemReason(errno);
    return false;
  }
  // The mode given to open is narrowed by the umask, so an existing file's permissions are set
  // explicitly, before any data is written. A new file keeps what the umask leaves of 0666.
  bool ok = !exists || ::fchmod(fd, st.st_mode & 07777) == 0;
  int err = ok ? 0 : errno;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    // A write past a size limit fails with EFBIG here: the programs ignore SIGXFSZ.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Nothing was written when the signal arrived, so the same piece is tried again from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      err = n < 0 ? errno : ENOSPC;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // Must come before the rename: otherwise a crash could leave the target's name on a file whose
  // data never reached the disk.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // Both names are in one folder, so the rename replaces the target in a single step: a reader
  // opening it finds the old content or the new, never a part.
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    why = SystemReason(err);
  }
  return ok;
#endif
}

}  // namespace qor
