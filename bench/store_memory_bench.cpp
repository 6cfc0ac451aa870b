// Peak memory and time of a start-up load (and the save after it) on settings files just under
// the size limit: 64 MiB of blank lines, of small values, and of one long hex list. Each case runs
// in a child process of its own, so that its peak resident size is its own.
// Run: build/release/bench/store_memory_bench [MiB]   (64 by default)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/file_registry.h"
#include "store/settings.h"

namespace {

using namespace qor;

// Fills a temporary hklm.reg by one of three writers, then loads it in a forked child and, from a
// fresh copy, loads and saves it in another. InChild runs the work and brings its peak, time and
// success back over a pipe. Nothing a child builds in memory reaches the parent, so the second
// child has to load again before it can save. main prints one row per case from the pair.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n\n";

// Needs size to be at least the header's 38 bytes, since the subtraction is unsigned. At the
// default size the 1 MiB block goes out 64 times, the last cut to 1044442 bytes.
void BlankLines(std::ofstream& out, std::size_t size) {
  out << kHeader;
  const std::string lines(1 << 20, '\n');
  for (std::size_t left = size - kHeader.size(); left > 0;) {
    const std::size_t n = std::min(left, lines.size());
    out.write(lines.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

void SmallValues(std::ofstream& out, std::size_t size) {
  out << kHeader << "[HKEY_LOCAL_MACHINE\\Software\\Other]\n";
  std::size_t written = kHeader.size() + 38;
  char line[64];
  for (unsigned i = 0;; ++i) {
    const int n = std::snprintf(line, sizeof line, "\"v%08u\"=dword:%08x\n", i, i);
    // Tested before the write, so the file ends on a whole 27-byte line and never passes size.
    if (written + static_cast<std::size_t>(n) > size) break;
    out.write(line, n);
    written += static_cast<std::size_t>(n);
  }
}

// Each continuation begins with the comma that ends the line before it, so the list closes
// properly after any number of them. The 48 bytes counted beside the header are the 36 of the key
// line and the 12 of the value's start.
void OneHexList(std::ofstream& out, std::size_t size) {
  out << kHeader << "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Big\"=hex:00";
  // 25 bytes a line, as regedit wraps them.
  const std::string line = ",\\\n  " + std::string("00,") + [] {
    std::string s;
    for (int i = 0; i < 23; ++i) s += "00,";
    return s + "00";
  }();
  std::size_t written = kHeader.size() + 48;
  // The extra 1 keeps room for the closing newline.
  while (written + line.size() + 1 < size) {
    out << line;
    written += line.size();
  }
  out << "\n";
}

struct Measured {
  long peak_kib;
  double seconds;
  bool ok;
};

// The clock runs inside the child, so the fork is not timed.
Measured InChild(const std::function<bool()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const Measured m{usage.ru_maxrss, seconds, ok};
    (void)!::write(fds[1], &m, sizeof m);
    ::_exit(0);
  }
  ::close(fds[1]);
  // A child that dies before its write leaves the pipe at end of file; the read then comes up
  // short and the run counts as failed.
  Measured m{0, 0, false};
  if (::read(fds[0], &m, sizeof m) != sizeof m) m.ok = false;
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::size_t size = (mib << 20) - 4096;  // just under the limit
  std::string pattern = (std::filesystem::temp_directory_path() / "qor-membench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path dir = pattern;
  std::filesystem::create_directories(dir / "dev");

  // The peak of a child that does nothing, taken off the cases' peaks below.
  const Measured idle = InChild([] { return true; });
  std::printf("%-14s %10s %12s %8s %10s %10s\n", "file", "size MiB", "peak MiB", "x size", "load s", "save s");
  const struct {
    const char* name;
    void (*write)(std::ofstream&, std::size_t);
  } cases[] = {{"blank lines", BlankLines}, {"small values", SmallValues}, {"one hex list", OneHexList}};
  for (const auto& c : cases) {
    // The load creates the settings key, which rewrites the file: each run starts from the case's.
    const auto write = [&] {
      std::ofstream out(dir / "hklm.reg", std::ios::binary | std::ios::trunc);
      c.write(out, size);
    };
    write();
    // Taken before the load, which changes the file's size.
    const double file_mib = static_cast<double>(std::filesystem::file_size(dir / "hklm.reg")) / (1 << 20);
    FileRegistryOptions options;
    options.prefix = dir;
    options.dev_root = dir / "dev";
    options.sys_root = dir / "sys";
    double save_seconds = 0;
    const Measured m = InChild([&] {
      FileRegistryBackend backend(options);
      store::SettingsModel model;
      store::StartupLoad(backend, dir / "no-default-table", model);
      return !model.tables.empty();
    });
    write();
    const Measured saved = InChild([&] {
      FileRegistryBackend backend(options);
      store::SettingsModel model;
      store::StartupLoad(backend, dir / "no-default-table", model);
      return store::SaveSettings(backend, model).ok;
    });
    // A difference of two runs: 2.0 s for load and save less 1.5 s for the load gives 0.5 s, with
    // the noise of both.
    save_seconds = saved.seconds - m.seconds;
    const double peak = static_cast<double>(std::max(m.peak_kib, saved.peak_kib) - idle.peak_kib) / 1024;
    std::printf("%-14s %10.1f %12.1f %8.2f %10.2f %10.2f%s\n", c.name, file_mib, peak, peak / file_mib, m.seconds,
                save_seconds, m.ok && saved.ok ? "" : "  (FAILED)");
  }
  std::filesystem::remove_all(dir);
  // A failed case is marked in its row only; the exit code stays 0.
  return 0;
}
