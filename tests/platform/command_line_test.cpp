// Both programs' command line, run as a user would start them: --help and --version answer
// without a window, an unknown option is a usage error, and no display is one clear line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

namespace qor::testing {
namespace {

struct Result {
  int code = -1;
  std::string out, err;
};

// Runs `command` through the shell with a clean display environment (no DISPLAY, no
// WAYLAND_DISPLAY, no QT_QPA_PLATFORM) and a prefix of its own.
Result Launch(const std::string& command) {
  TempDir dir;
  const std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QOR_PREFIX=" + dir.path().string() +
                           " " + command + " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
  const int status = std::system(line.c_str());
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(dir / "out");
  r.err = ReadFile(dir / "err");
  return r;
}

TEST(CommandLine, BothProgramsAnswerHelpVersionAndMistakesWithoutAWindow) {
  for (const std::string program : {QOR_CFG_EXE, QOR_FEEDER_EXE}) {
    const std::string name = program.substr(program.rfind('/') + 1);
    SCOPED_TRACE(name);

    const Result version = Launch(program + " --version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, name + " " + QOR_VERSION + "\n");
    EXPECT_EQ(version.err, "");

    const Result help = Launch(program + " --help");
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Использование: " + name + " [--help | --version]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("QOR_PREFIX"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    const Result wrong = Launch(program + " --frobnicate");
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err.rfind(name + ": неизвестный параметр «--frobnicate»\nИспользование:", 0), 0u) << wrong.err;

    const Result headless = Launch(program);
    EXPECT_EQ(headless.code, 1);
    EXPECT_EQ(headless.out, "");
    EXPECT_EQ(std::count(headless.err.begin(), headless.err.end(), '\n'), 1) << headless.err;
    EXPECT_NE(headless.err.find("нет графического дисплея"), std::string::npos) << headless.err;
  }
}

}  // namespace
}  // namespace qor::testing
