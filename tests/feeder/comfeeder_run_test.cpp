// The real ComFeeder binary, in real time, on its com1: the first file about 5 s after start, the
// second about 5 s later. On Linux com1 is a pseudo-terminal linked as com1 in the program's
// prefix; on Windows it is the system's COM1, which scripts/test-windows.sh joins, under Wine, to
// the pseudo-terminal behind QOR_TEST_COM_B (and says so in QOR_TEST_COM1_IS_JOINED).
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#include "tests/support/far_end_win32.h"
#else
#include <signal.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/pty.h"
#endif

#include <chrono>
#include <cstring>

#include "tests/support/temp_dir.h"

namespace qor::testing {
namespace {

#ifdef _WIN32
// The far end of COM1, and the program started in `dir`.
class Feeder {
 public:
  explicit Feeder(const TempDir& dir) : line_(PortName("QOR_TEST_COM_B"), 100) {
    if (PortName("QOR_TEST_COM1_IS_JOINED") != "yes" || !line_.ok()) return;  // never Wine's own COM1
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + text::Wide(QOR_COMFEEDER) + L"\"";
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.path().c_str(),
                                &startup, &process_);
  }
  ~Feeder() {
    if (!started_) return;
    ::TerminateProcess(process_.hProcess, 0);
    ::WaitForSingleObject(process_.hProcess, 10000);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
  }
  bool started() const { return started_; }
  std::string Read(std::size_t want, int wait_ms) { return line_.Read(want, wait_ms / 100); }

 private:
  FarEnd line_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};
#else
// A pseudo-terminal linked as com1 in `dir`, the program's prefix, and the program started there.
class Feeder {
 public:
  explicit Feeder(const TempDir& dir) : line_(dir.path()) {
    std::filesystem::create_directories(dir / "runtime");
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      setenv("QOR_PREFIX", dir.path().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
      execl(QOR_COMFEEDER, "ComFeeder", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Feeder() {
    if (!started()) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }
  std::string Read(std::size_t want, int wait_ms) { return line_.Read(want, wait_ms); }

 private:
  PtyLine line_;
  pid_t pid_ = -1;
};
#endif

TEST(ComFeederRun, TheFirstTwoFilesGoOutFiveSecondsApart) {
  TempDir dir;
  WriteFile(dir / "check1.txt", "first\r\n");
  WriteFile(dir / "check2.txt", std::string("second\0\xFF", 8));

  const auto start = std::chrono::steady_clock::now();
  Feeder feeder(dir);
  ASSERT_TRUE(feeder.started()) << "not started (on Windows: run through scripts/test-windows.sh, which makes COM1 the test line)";
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const std::string first = feeder.Read(7, 8000);
  const double first_at = seconds();
  const std::string second = feeder.Read(8, 8000);
  const double second_at = seconds();

  EXPECT_EQ(first, "first\r\n");
  EXPECT_EQ(second, std::string("second\0\xFF", 8));
  std::printf("check1.txt arrived after %.3f s, check2.txt after %.3f s\n", first_at, second_at);
  // Five seconds after the window was made; the process start (longer under the sanitizers, and
  // under Wine) before it.
  EXPECT_GE(first_at, 4.9);
  EXPECT_LE(first_at, 6.5);
  EXPECT_NEAR(second_at - first_at, 5.0, 0.3);
}

#ifndef _WIN32
// The line gets its own settings back however ComFeeder is stopped: each signal that ends it puts
// them back and then ends it as it would have; one it was started with ignored stays ignored.
TEST(ComFeederRun, ASignalThatEndsItGivesTheLineItsSettingsBack) {
  const auto same = [](const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           ::cfgetospeed(&a) == ::cfgetospeed(&b);
  };
  const struct {
    int signal;
    int ignored = 0;  // ignored by whoever starts it: sent first, and it goes on
  } cases[] = {{SIGTERM}, {SIGINT}, {SIGQUIT}, {SIGUSR1}, {SIGALRM}, {SIGRTMIN}, {SIGRTMIN + 16}, {SIGRTMAX},
               {SIGTERM, SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    TempDir dir;
    PtyLine line(dir.path());
    termios before = line.Settings();
    ::cfsetispeed(&before, B4800);
    ::cfsetospeed(&before, B4800);
    before.c_lflag |= ICANON | ECHO;
    line.SetSettings(before);
    before = line.Settings();
    std::filesystem::create_directories(dir / "runtime");
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      setenv("QOR_PREFIX", dir.path().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
      if (c.ignored) signal(c.ignored, SIG_IGN);
      execl(QOR_COMFEEDER, "ComFeeder", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Open once the line is its: 9600 baud, as asked.
    for (int wait = 0; wait < 100; ++wait) {
      const termios now = line.Settings();
      if (::cfgetospeed(&now) != ::cfgetospeed(&before)) break;
      usleep(50000);
    }
    const termios during = line.Settings();
    EXPECT_EQ(::cfgetospeed(&during), static_cast<speed_t>(B9600));
    int status = 0;
    if (c.ignored) {
      kill(pid, c.ignored);
      usleep(300000);
      EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "an ignored signal ended it";
    }
    kill(pid, c.signal);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_TRUE(same(line.Settings(), before)) << "the line was left at ComFeeder's settings";
  }
}
#endif

}  // namespace
}  // namespace qor::testing
