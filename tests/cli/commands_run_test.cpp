// QorSerialCfg's commands started as processes, as scripts and a careless or hostile user start
// them: at the same time, with names that are no text, with input that comes late.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/port_record.h"
#include "tests/store/store_fixture.h"
#include "tests/support/store_files.h"
#include "tests/support/receipts.h"
#include "tests/support/temp_dir.h"

namespace qor::testing {
namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
const std::string kSettingsLine = "[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n";

// COM1 to COM3 in the port list, COM1 connected to camera 1 (as shown).
std::string ThreePorts() {
  return kHeader +
         "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"\\\\Device\\\\Serial0\"=\"COM1\"\n"
         "\"\\\\Device\\\\Serial1\"=\"COM2\"\n\"\\\\Device\\\\Serial2\"=\"COM3\"\n\n" +
         kSettingsLine + "\"TablesCount\"=dword:00000001\n\"Table-1\"=hex:" + Hex(Filled(256, 0x41)) + "\n\"COM1\"=hex:" +
         Hex(RecordBytes(store::PortRecord{0, 1, 9600, 8, 0, 0, 1})) + "\n";
}

std::string OnCameraTwo(const char* port) {
  return kHeader + kSettingsLine + "\"" + port + "\"=hex:" + Hex(RecordBytes(store::PortRecord{1, 1, 9600, 8, 0, 0, 1})) +
         "\n";
}

// Runs `script` under sh with QOR_PREFIX and $cfg set; gives its exit code (-1: a signal ended it).
int Shell(const TempDir& prefix, const std::string& script) {
  const std::string line =
      "QOR_PREFIX=" + prefix.path().string() + " cfg=" + QOR_CFG_EXE + " sh -c '" + script + "'";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two imports at once, each fine alone and together in conflict (camera 2 on COM2 and on COM3):
// whichever comes second is checked against what the first stored, and refused.
TEST(CommandsRun, TwoImportsAtOnceNeverStoreWhatEitherWouldRefuse) {
  TempDir prefix;
  WriteFile(prefix / "a.reg", OnCameraTwo("COM2"));
  WriteFile(prefix / "b.reg", OnCameraTwo("COM3"));
  const std::string both = "$cfg --import " + (prefix / "a.reg").string() + " >" + (prefix / "a.out").string() +
                           " 2>&1 & a=$!; $cfg --import " + (prefix / "b.reg").string() + " >" +
                           (prefix / "b.out").string() + " 2>&1 & b=$!; wait $a; ra=$?; wait $b; rb=$?; echo $ra $rb >" +
                           (prefix / "codes").string();
  int first_won = 0, second_won = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFile(prefix / "hklm.reg", ThreePorts());
    ASSERT_EQ(Shell(prefix, both), 0);
    const std::string codes = ReadFile(prefix / "codes");
    ASSERT_TRUE(codes == "0 1\n" || codes == "1 0\n") << codes << ReadFile(prefix / "a.out") << ReadFile(prefix / "b.out");
    (codes == "0 1\n" ? first_won : second_won)++;
    const std::string refused = ReadFile(prefix / (codes == "0 1\n" ? "b.out" : "a.out"));
    EXPECT_NE(refused.find("не прошли бы проверку перед сохранением; ничего не записано"), std::string::npos) << refused;
    // What is stored passes the checks.
    EXPECT_EQ(Shell(prefix, "$cfg --check >" + (prefix / "check").string()), 0) << ReadFile(prefix / "check");
  }
  EXPECT_GT(first_won + second_won, 0);
}

// A file name that is no UTF-8 names that file, byte for byte, whatever the locale: it is neither
// made under another name nor taken for one, and messages show its odd bytes as codes.
TEST(CommandsRun, FileNamesKeepTheirBytes) {
  TempDir prefix;
  WriteFile(prefix / "hklm.reg", ThreePorts());
  const std::string lookalike = "b\xef\xbf\xbd.reg";  // what U+FFFD in place of the odd byte would give
  WriteFile(prefix / lookalike, "not to be touched");
  for (const char* locale : {"LANG=C.UTF-8", "LANG=C LC_ALL=C"}) {
    SCOPED_TRACE(locale);
    for (const std::string name : {"a\xff.reg", "b\xc0.reg", "\xd0\xb0\xed\xb2\x80.reg"}) {
      std::filesystem::remove(prefix / name);
      const std::string path = (prefix / name).string();
      ASSERT_EQ(Shell(prefix, std::string(locale) + " $cfg --export " + path), 0) << name;
      EXPECT_TRUE(std::filesystem::is_regular_file(prefix / name)) << name;
      EXPECT_EQ(Shell(prefix, std::string(locale) + " $cfg --import " + path + " >" + (prefix / "out").string()), 0);
      EXPECT_EQ(ReadFile(prefix / "out"), "без изменений\n");
    }
    EXPECT_EQ(ReadFile(prefix / lookalike), "not to be touched");
    EXPECT_EQ(Shell(prefix, std::string(locale) + " $cfg --import " + (prefix / "gone\xff.reg").string() + " 2>" +
                                (prefix / "err").string()),
              1);
    EXPECT_EQ(ReadFile(prefix / "err").rfind("QorSerialCfg: " + (prefix / "gone\\xff.reg").string() + ": ", 0), 0u)
        << ReadFile(prefix / "err");
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(prefix.path())) ++files;
  EXPECT_EQ(files, 8u) << "hklm.reg, its lock, the look-alike, the three exports, out and err; nothing else";
}

// `--import -` from a pipe set non-blocking whose writer sends the file in two pieces, the second
// late: the import waits for the end of the input and takes the whole file.
TEST(CommandsRun, AnImportWaitsForANonBlockingInput) {
  TempDir prefix;
  WriteFile(prefix / "hklm.reg", ThreePorts());
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC), 0);
  const std::string file = kHeader + kSettingsLine + "\"TablesCount\"=dword:00000002\n\"Table-2\"=hex:" +
                           Hex(Filled(256, 0x42)) + "\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipe_ends[0], STDIN_FILENO);  // the same open pipe, non-blocking as set above
    const int out = ::open((prefix / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::setenv("QOR_PREFIX", prefix.path().c_str(), 1);
    ::execl(QOR_CFG_EXE, QOR_CFG_EXE, "--import", "-", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_ends[0]);
  const std::size_t half = file.size() / 2;
  ASSERT_EQ(::write(pipe_ends[1], file.data(), half), static_cast<ssize_t>(half));
  ::usleep(400000);
  ASSERT_EQ(::write(pipe_ends[1], file.data() + half, file.size() - half), static_cast<ssize_t>(file.size() - half));
  ::close(pipe_ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(prefix / "out");
  EXPECT_EQ(ReadFile(prefix / "out"), "число таблиц (TablesCount): 1 → 2\nтаблица 2: нет → своя\nнастройки записаны\n");
}

// --code-page - reads the text from a pipe, as from a capture another program gives on.
TEST(CommandsRun, CodePageReadsStandardInput) {
  TempDir prefix;
  const std::vector<std::uint8_t> receipt = Encode(VariedReceipt(5, 400), Page("CP866"));
  WriteFile(prefix / "receipt.txt", std::string(receipt.begin(), receipt.end()));
  EXPECT_EQ(Shell(prefix, "cat \"$QOR_PREFIX/receipt.txt\" | \"$cfg\" --code-page - --json > \"$QOR_PREFIX/out\""), 0);
  const std::string out = ReadFile(prefix / "out");
  EXPECT_NE(out.find("\"file\": \"-\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"codePage\": \"CP866\""), std::string::npos) << out;
  EXPECT_EQ(Shell(prefix, "printf x | \"$cfg\" --code-page - 2> \"$QOR_PREFIX/out\""), 1);
  EXPECT_EQ(ReadFile(prefix / "out"),
            "QorSerialCfg: стандартный ввод: байт 1, а по тексту короче 16 байт кодовую страницу не определить\n");
}

}  // namespace
}  // namespace qor::testing
