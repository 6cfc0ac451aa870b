// ComFeeder's command line: the defaults, each option, and the mistakes it names.
#include "feeder/options.h"

#include <gtest/gtest.h>

#include "platform/program_arguments.h"
#include "tests/support/temp_dir.h"

#include <array>

namespace qor::feeder {
namespace {

using Ms = FeedCycle::Ms;

// The parser is given the whole argument list with the program's name first, so the name is put in
// front here. The list is taken by value, and a caller's table row stays as it was.
ParsedOptions Parse(QStringList args, FeederOptions& options) {
  args.prepend("ComFeeder");
  return ParseFeederOptions(args, options);
}

// An empty command line must give kGo: no option and no file name is compulsory, and the values
// checked below are what remains when nothing overrides them.
TEST(FeederOptions, WithoutOptionsTheSenderIsAsItAlwaysWas) {
  FeederOptions options;
  EXPECT_EQ(Parse({}, options).kind, ParsedOptions::kGo);
  EXPECT_EQ(options.port, "com1");
  EXPECT_EQ(options.directory, std::filesystem::path("."));
  EXPECT_EQ(options.files, QStringList({"check1.txt", "check2.txt", "check3.txt", "check4.txt", "check5.txt", "check6.txt"}));
  EXPECT_EQ(options.tick, Ms(5000));
  EXPECT_EQ(options.pause, Ms(10000));
  EXPECT_EQ(LineSettingsText(options.lineSettings), "9600 8N1");
}

TEST(FeederOptions, EachOptionSetsItsPart) {
  FeederOptions options;
  // The folder has to exist while the options are parsed, since a --dir that is not found is an
  // error; a made-up path would end in kError.
  qor::testing::TempDir checks;
  const auto parsed = Parse({"--port", "COM3", "-d", QString::fromStdU16String(checks.path().u16string()), "--interval",
                             "0.5", "--pause", "0", "-l", "19200,7E2", "capture.bin", "/tmp/other.txt"},
                            options);
  // The checks below mean nothing after a refused command line, so the test stops here and prints
  // the parser's own message.
  ASSERT_EQ(parsed.kind, ParsedOptions::kGo) << parsed.error;
  EXPECT_EQ(options.port, "COM3");
  EXPECT_EQ(options.directory, checks.path());
  // The option is in seconds and the field in milliseconds: 0.5 gives 500.
  EXPECT_EQ(options.tick, Ms(500));
  // A pause of exactly 0 is allowed, while an interval of 0 is refused in the table of mistakes
  // below.
  EXPECT_EQ(options.pause, Ms(0));
  EXPECT_EQ(options.lineSettings.baud, 19200);
  EXPECT_EQ(options.lineSettings.dataBits, 7);
  // Parity is held as a code, not a letter: the E of 7E2 becomes 2, the same number as EVENPARITY
  // in the Windows serial API.
  EXPECT_EQ(options.lineSettings.parity, 2);
  EXPECT_EQ(options.lineSettings.stopBits, 2);
  // Files named on the command line replace the six default names rather than adding to them, and
  // keep their order.
  EXPECT_EQ(options.files, QStringList({"capture.bin", "/tmp/other.txt"}));
}

// Each row goes from text to settings and back. A comma is read but a space is written, a
// lower-case parity letter comes back as a capital, and a speed alone is completed, so 4800
// returns as 4800 8N1.
TEST(FeederOptions, LineSettingsReadAndWrittenInOneForm) {
  const struct {
    const char* text;
    const char* shown;  // nullptr: refused
  } cases[] = {
      {"9600,8N1", "9600 8N1"},    {"115200,8n1", "115200 8N1"}, {"4800", "4800 8N1"},
      {"1200,7O2", "1200 7O2"},    {"9600,8E1.5", "9600 8E1.5"}, {"9600,9N1", nullptr},
      {"9600,8X1", nullptr},       {"9600,8N3", nullptr},        {"fast", nullptr},
      {"", nullptr},               {"0", nullptr},               {"9600,8N", nullptr},
  };
  for (const auto& c : cases) {
    const auto line = ParseLineSettings(c.text);
    if (!c.shown) {
      EXPECT_FALSE(line) << c.text;
    } else {
      // The result is dereferenced on the next line, so an empty one must end the test first.
      ASSERT_TRUE(line) << c.text;
      EXPECT_EQ(LineSettingsText(*line), c.shown);
    }
  }
}

#ifndef _WIN32
// A folder whose name is no UTF-8 is that folder, and the files named keep their bytes.
TEST(FeederOptions, NamesKeepTheBytesTheSystemGave) {
  FeederOptions options;
  qor::testing::TempDir dir;
  // The byte 0xFF occurs nowhere in valid UTF-8, so a plain conversion to text and back would lose
  // it.
  const std::filesystem::path odd = dir / "checks\xff";
  std::filesystem::create_directory(odd);
  // The array supplies three arguments ending in -d, and the folder appended after them becomes
  // that option's value. The temporary array lives until the end of this statement, long enough
  // for the call that reads it.
  const QStringList args = ProgramArguments(3, std::array<const char*, 3>{"ComFeeder", "check\xc0.txt", "-d"}.data()) +
                           QStringList{BytesAsText(odd.native())};
  // The list already begins with the program's name, so the parser is called directly; Parse would
  // add a second one, and the first would count as a file.
  ASSERT_EQ(ParseFeederOptions(args, options).kind, ParsedOptions::kGo);
  EXPECT_EQ(options.directory, odd);
  ASSERT_EQ(options.files.size(), 1);
  EXPECT_EQ(PathOf(options.files[0]), std::filesystem::path("check\xc0.txt"));
}
#endif

// Messages give an option's long name even when its short one was typed: -i twice is reported as
// --interval.
TEST(FeederOptions, HelpVersionAndMistakesAreTold) {
  const struct {
    QStringList args;
    ParsedOptions::Kind kind;
    std::string error;
  } cases[] = {
      {{"--help"}, ParsedOptions::kHelp, ""},
      {{"-p", "com2", "--version"}, ParsedOptions::kVersion, ""},
      {{"--frobnicate"}, ParsedOptions::kError, "неизвестный параметр «--frobnicate»"},
      {{"--interval", "soon"}, ParsedOptions::kError, "неверное значение параметра --interval: «soon»"},
      {{"--interval", "0"}, ParsedOptions::kError, "неверное значение параметра --interval: «0»"},
      {{"--pause", "-1"}, ParsedOptions::kError, "неверное значение параметра --pause: «-1»"},
      {{"--line", "9600,9N1"}, ParsedOptions::kError, "неверное значение параметра --line: «9600,9N1»"},
      // settings that the serial API cannot express are known before any port is opened
      {{"--line", "9600,8N1.5"}, ParsedOptions::kError, "неверное значение параметра --line: «9600,8N1.5»"},
      {{"--line", "9600,5N1.5"}, ParsedOptions::kGo, ""},  // the one framing with one and a half stop bits
      {{"-i", "5", "-i", "6"}, ParsedOptions::kError, "параметр «--interval» задан больше одного раза"},
      {{"-p", "com1", "--port", "com2"}, ParsedOptions::kError, "параметр «--port» задан больше одного раза"},
#ifndef _WIN32  // termios has the standard speeds alone; Windows leaves any speed to the port
      {{"--line", "12345,8N1"}, ParsedOptions::kError, "неверное значение параметра --line: «12345,8N1»"},
      {{"--line", "1234567"}, ParsedOptions::kError, "неверное значение параметра --line: «1234567»"},
#endif
      // below a millisecond once rounded: the cycle would divide by zero
      {{"--interval", "0.0004"}, ParsedOptions::kError, "неверное значение параметра --interval: «0.0004»"},
      {{"--interval", "1e-9"}, ParsedOptions::kError, "неверное значение параметра --interval: «1e-9»"},
      {{"--pause", "0.0004"}, ParsedOptions::kError, "неверное значение параметра --pause: «0.0004»"},
      {{"--dir", "/nonexistent/checks"}, ParsedOptions::kError, "папка «/nonexistent/checks» не найдена"},
      {{"--port", "lpt1"}, ParsedOptions::kError, "неверное значение параметра --port: «lpt1»"},
      {{"--port"}, ParsedOptions::kError, "у параметра «--port» нет значения"},
      // What came from the command line is shown with its control characters as their codes.
      {{"--port", "com1\x1b[2J"}, ParsedOptions::kError, "неверное значение параметра --port: «com1\\x1b[2J»"},
      {{"--dir", "/nonexistent/\x1b]2;x\x07"}, ParsedOptions::kError, "папка «/nonexistent/\\x1b]2;x\\x07» не найдена"},
      {{"--\x1b[31m"}, ParsedOptions::kError, "неизвестный параметр «--\\x1b[31m»"},
#ifndef _WIN32
      {{"-p", BytesAsText("com\xff")}, ParsedOptions::kError, "неверное значение параметра --port: «com\\xff»"},
#endif
  };
  // Every row starts from fresh options, so a port or interval set by one cannot affect the next.
  for (const auto& c : cases) {
    FeederOptions options;
    const auto parsed = Parse(c.args, options);
    EXPECT_EQ(parsed.kind, c.kind) << c.args.join(' ').toStdString();
    // The whole message is compared, and rows that are not mistakes expect an empty one.
    EXPECT_EQ(parsed.error, c.error);
  }
}

}  // namespace
}  // namespace qor::feeder
