// The real ComFeeder binary, in real time, on a pseudo-terminal linked as com1 in its prefix:
// the first file about 5 s after start, the second about 5 s later.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

namespace qor::testing {
namespace {

TEST(ComFeederRun, TheFirstTwoFilesGoOutFiveSecondsApart) {
  TempDir dir;
  PtyLine line(dir.path());
  WriteFile(dir / "check1.txt", "first\r\n");
  WriteFile(dir / "check2.txt", std::string("second\0\xFF", 8));
  std::filesystem::create_directories(dir / "runtime");
  std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    setenv("QOR_PREFIX", dir.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    execl(QOR_COMFEEDER, "ComFeeder", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const std::string first = line.Read(7, 8000);
  const double first_at = seconds();
  const std::string second = line.Read(8, 8000);
  const double second_at = seconds();
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);

  EXPECT_EQ(first, "first\r\n");
  EXPECT_EQ(second, std::string("second\0\xFF", 8));
  std::printf("check1.txt arrived after %.3f s, check2.txt after %.3f s\n", first_at, second_at);
  // Five seconds after the window was made; the process start (longer under the sanitizers) before it.
  EXPECT_GE(first_at, 4.9);
  EXPECT_LE(first_at, 6.5);
  EXPECT_NEAR(second_at - first_at, 5.0, 0.3);
}

}  // namespace
}  // namespace qor::testing
