// platform/serial on a pseudo-terminal: names, the line settings as the device reports them,
// exclusive opening, raw bytes, and errors that name the device.
#include "platform/serial.h"

#include <gtest/gtest.h>

#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

namespace qor::testing {
namespace {

// Serial roots inside the test's folder: its dosdevices links, and an empty device folder, so that
// nothing resolves to a device of this machine.
SerialPortRoots Roots(const TempDir& dir) { return {dir / "dev", dir / "sys", dir / "dosdevices"}; }

TEST(Serial, WindowsDeviceNames) {
  struct Case {
    const char* name;
    std::optional<int> number;
  };
  const Case cases[] = {
      {"com1", 1},          {"COM1", 1},       {"Com12", 12},  {"\\\\.\\COM12", 12}, {"com256", 256},
      {"com0", std::nullopt}, {"com257", std::nullopt}, {"com01", std::nullopt}, {"com", std::nullopt},
      {"lpt1", std::nullopt}, {"com1x", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ComNumber(c.name), c.number) << c.name;
}

TEST(Serial, ComNIsItsLinkElseTheConventionalDevice) {
  TempDir dir;
  const SerialPortRoots roots = Roots(dir);  // a device folder of the test's own
  EXPECT_EQ(ResolveComDevice(1, roots), dir / "dev" / "ttyS0");
  EXPECT_EQ(ResolveComDevice(12, roots), dir / "dev" / "ttyS11");
  std::filesystem::create_directories(dir / "dosdevices");
  std::filesystem::create_symlink("/nonexistent/device", dir / "dosdevices" / "com1");
  EXPECT_EQ(ResolveComDevice(1, roots), dir / "dosdevices" / "com1") << "a dangling link still names it";
  EXPECT_EQ(RootsInPrefix(dir.path()).dosdevices, dir / "dosdevices");
}

TEST(Serial, TheLineIsRaw9600EightNoneOneWithoutFlowControl) {
  TempDir dir;
  PtyLine line(dir.path());
  SerialPort port;
  std::string why;
  ASSERT_TRUE(port.Open("com1", Roots(dir), why)) << why;
  ASSERT_TRUE(port.SetLine({}, why)) << why;
  ASSERT_TRUE(port.SetReadsReturnAtOnce(why)) << why;
  const termios tio = line.Settings();
  EXPECT_EQ(cfgetospeed(&tio), B9600);
  EXPECT_EQ(cfgetispeed(&tio), B9600);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(tio.c_cflag & PARENB);
  EXPECT_FALSE(tio.c_cflag & CSTOPB);
  EXPECT_FALSE(tio.c_cflag & CRTSCTS);
  EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF | IXANY));
  EXPECT_FALSE(tio.c_oflag & OPOST) << "no output processing: LF stays LF";
  EXPECT_FALSE(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP));
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);

  const std::string bytes("A\0B\r\n\xFF\x80\n", 8);
  std::size_t written = 0;
  ASSERT_EQ(port.WriteSome(bytes.data(), bytes.size(), written, why), SerialPort::WriteStatus::kWritten);
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(line.Read(bytes.size()), bytes);
}

TEST(Serial, FramingsAsTermiosHasThem) {
  // A pseudo-terminal forces 8 data bits without parity, so the framing is checked here on the
  // termios record the port would set.
  struct Case {
    SerialLineSettings line;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // PARENB and PARODD bits
    bool two_stop;
    bool accepted;
  };
  const Case cases[] = {
      {{9600, 8, 0, 0, false}, B9600, CS8, 0, false, true},
      {{19200, 7, 2, 2, false}, B19200, CS7, PARENB, true, true},
      {{1200, 7, 1, 0, false}, B1200, CS7, PARENB | PARODD, false, true},
      {{2400, 5, 0, 0, false}, B2400, CS5, 0, false, true},
      {{9600, 8, 0, 1, false}, B0, 0, 0, false, false},  // one and a half stop bits
      {{12345, 8, 0, 0, false}, B0, 0, 0, false, false},
      {{9600, 9, 0, 0, false}, B0, 0, 0, false, false},
      {{9600, 8, 3, 0, false}, B0, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    termios tio{};
    tio.c_cflag = CSTOPB | PARENB | CRTSCTS | CS5;  // whatever was set before
    tio.c_iflag = IXON | IXOFF;
    std::string why;
    ASSERT_EQ(ApplyLineSettings(c.line, tio, why), c.accepted) << why;
    if (!c.accepted) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD), c.parity);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));
    EXPECT_TRUE(tio.c_cflag & CLOCAL);
  }
}

TEST(Serial, ASecondOpenerFailsUntilTheFirstCloses) {
  TempDir dir;
  PtyLine line(dir.path());
  SerialPort first, second;
  std::string why;
  ASSERT_TRUE(first.Open("com1", Roots(dir), why)) << why;
  EXPECT_FALSE(second.Open("com1", Roots(dir), why));
  EXPECT_NE(why.find(line.link().string()), std::string::npos) << why;
  EXPECT_NE(why.find("заняты"), std::string::npos) << why;
  first.Close();
  EXPECT_TRUE(second.Open("com1", Roots(dir), why)) << why;
}

TEST(Serial, ErrorsNameTheDeviceAndTheReason) {
  TempDir dir;
  std::filesystem::create_directories(dir / "dosdevices");
  std::filesystem::create_symlink(dir / "gone", dir / "dosdevices" / "com1");
  WriteFile(dir / "plain", "x");
  std::filesystem::create_symlink(dir / "plain", dir / "dosdevices" / "com2");
  SerialPort port;
  std::string why;
  EXPECT_FALSE(port.Open("com1", Roots(dir), why));
  EXPECT_EQ(why, (dir / "dosdevices" / "com1").string() + ": файл или папка не найдены");
  EXPECT_FALSE(port.Open("com2", Roots(dir), why));
  EXPECT_EQ(why, (dir / "dosdevices" / "com2").string() + ": это не последовательный порт");
  EXPECT_FALSE(port.Open("prn", Roots(dir), why));
  std::size_t written = 0;
  EXPECT_EQ(port.WriteSome("x", 1, written, why), SerialPort::WriteStatus::kFailed);
}

TEST(Serial, AVanishedDeviceFailsTheWrite) {
  TempDir dir;
  PtyLine line(dir.path());
  SerialPort port;
  std::string why;
  ASSERT_TRUE(port.Open("com1", Roots(dir), why)) << why;
  line.ReleaseSlave();
  line.CloseMaster();
  std::size_t written = 0;
  EXPECT_EQ(port.WriteSome("abc", 3, written, why), SerialPort::WriteStatus::kFailed);
  EXPECT_NE(why.find("ошибка ввода-вывода"), std::string::npos) << why;
}

}  // namespace
}  // namespace qor::testing
