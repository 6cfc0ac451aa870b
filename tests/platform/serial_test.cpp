// platform/serial on a pseudo-terminal: names, the line settings as the device reports them,
// exclusive opening, raw bytes, and errors that name the device.
#include "platform/serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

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

// A machine of pseudo-terminals: fake device nodes in the test's /dev that lead to them, UART
// types in its /sys, and links in its dosdevices. Each device says which it is by what arrives.
class FakeMachine {
 public:
  explicit FakeMachine(const TempDir& dir) : dir_(dir), roots_(Roots(dir)) {
    std::filesystem::create_directories(roots_.dev);
    std::filesystem::create_directories(roots_.dosdevices);
  }
  // A device node <dev>/<node>, with a UART type for ttyS nodes (0: no UART behind it).
  void Node(const std::string& node, int uart_type = 4) {
    auto& line = Line(node);
    std::filesystem::create_symlink(line.slavePath(), roots_.dev / node);
    if (node.rfind("ttyS", 0) == 0) {
      std::filesystem::create_directories(roots_.sys / "class" / "tty" / node);
      WriteFile(roots_.sys / "class" / "tty" / node / "type", std::to_string(uart_type) + "\n");
    }
  }
  // dosdevices/comN leading to the node (in <dev>, or straight to a device of its own).
  void Link(int n, const std::string& node, bool own_device = false) {
    const auto link = roots_.dosdevices / ("com" + std::to_string(n));
    std::filesystem::remove(link);
    std::filesystem::create_symlink(own_device ? std::filesystem::path(Line(node).slavePath()) : roots_.dev / node, link);
  }
  void Unlink(int n) { std::filesystem::remove(roots_.dosdevices / ("com" + std::to_string(n))); }
  // Which device got the byte, if any.
  std::string Receiver() {
    for (auto& [node, line] : lines_) {
      if (!line->Read(1, 20).empty()) return node;
    }
    return "";
  }
  const SerialPortRoots& roots() const { return roots_; }

 private:
  PtyLine& Line(const std::string& node) {
    auto& line = lines_[node];
    if (!line) line = std::make_unique<PtyLine>(dir_ / ("pty-" + node));  // its own link lies outside the roots
    return *line;
  }
  const TempDir& dir_;
  SerialPortRoots roots_;
  std::map<std::string, std::unique_ptr<PtyLine>> lines_;
};

// The port list, where it says each port leads, and what opening the port reaches are one.
TEST(Serial, ThePortListAndWhatIsOpenedAgree) {
  struct Case {
    const char* what;
    std::function<void(FakeMachine&)> make;
    std::vector<std::string> com;  // COM1, COM2, ...: the device reached, "" for no such port
  };
  const Case cases[] = {
      {"a link alone", [](FakeMachine& m) { m.Link(1, "adapter", true); }, {"adapter", ""}},
      {"no link: the UART", [](FakeMachine& m) { m.Node("ttyS0"); }, {"ttyS0", ""}},
      {"a ttyS without a UART never", [](FakeMachine& m) { m.Node("ttyS0", 0); m.Node("ttyUSB0"); }, {"ttyUSB0", ""}},
      {"USB only", [](FakeMachine& m) { m.Node("ttyUSB0"); m.Node("ttyACM0"); }, {"ttyUSB0", "ttyACM0", ""}},
      {"a link claims its number, its device is not counted again",
       [](FakeMachine& m) { m.Node("ttyS0"); m.Node("ttyUSB0"); m.Link(3, "ttyUSB0"); }, {"ttyS0", "", "ttyUSB0"}},
      {"a link over a numbered device",
       [](FakeMachine& m) { m.Node("ttyS0"); m.Node("ttyS1"); m.Link(1, "ttyS1"); }, {"ttyS1", "ttyS0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FakeMachine machine(dir);
    c.make(machine);
    const auto list = ScanSerialPorts(machine.roots());
    for (std::size_t i = 0; i < c.com.size(); ++i) {
      const int n = static_cast<int>(i) + 1;
      const std::string name = "COM" + std::to_string(n);
      SCOPED_TRACE(name);
      const auto listed = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.port_name == name; });
      const auto route = ResolveComPort(n, machine.roots());
      SerialPort port;
      std::string why;
      if (c.com[i].empty()) {
        EXPECT_EQ(listed, list.end());
        EXPECT_FALSE(route);
        EXPECT_FALSE(port.Open(name, machine.roots(), why));
        EXPECT_EQ(why, name + ": такого порта нет");
        EXPECT_TRUE(port.DeviceMissing());
        continue;
      }
      ASSERT_NE(listed, list.end());
      ASSERT_TRUE(route);
      EXPECT_EQ(route->target, listed->target) << "the tooltip names what the list names";
      ASSERT_TRUE(port.Open(name, machine.roots(), why)) << why;
      EXPECT_EQ(port.device(), route->path);
      std::size_t written = 0;
      ASSERT_EQ(port.WriteSome("x", 1, written, why), SerialPort::WriteStatus::kWritten) << why;
      EXPECT_EQ(machine.Receiver(), c.com[i]);
    }
  }
}

// A port opened once is opened again only the way it was: the same link wherever it leads now, or
// the same device node; while that is missing nothing else is opened under the port's name.
TEST(Serial, APortLosingItsDeviceIsNeverOpenedElsewhere) {
  TempDir dir;
  FakeMachine machine(dir);
  machine.Node("ttyS0");  // what COM1 would fall back to
  machine.Link(1, "adapter", true);
  SerialPort port;
  std::string why;
  std::size_t written = 0;
  ASSERT_TRUE(port.Open("com1", machine.roots(), why)) << why;
  machine.Unlink(1);  // the adapter's link is removed
  EXPECT_FALSE(port.Reopen(why));
  EXPECT_TRUE(port.DeviceMissing()) << why;
  EXPECT_EQ(why, (machine.roots().dosdevices / "com1").string() + ": файл или папка не найдены");
  EXPECT_EQ(machine.Receiver(), "");
  machine.Link(1, "replugged", true);  // back, leading to another device now
  ASSERT_TRUE(port.Reopen(why)) << why;
  ASSERT_EQ(port.WriteSome("x", 1, written, why), SerialPort::WriteStatus::kWritten) << why;
  EXPECT_EQ(machine.Receiver(), "replugged");

  // Opened through the port list: the same node again, never the link that claims COM1 later.
  SerialPort listed;
  machine.Unlink(1);
  ASSERT_TRUE(listed.Open("com1", machine.roots(), why)) << why;
  EXPECT_EQ(listed.device(), machine.roots().dev / "ttyS0");
  machine.Link(1, "adapter", true);
  std::filesystem::remove(machine.roots().dev / "ttyS0");
  EXPECT_FALSE(listed.Reopen(why));
  EXPECT_TRUE(listed.DeviceMissing());
  EXPECT_EQ(machine.Receiver(), "");
  EXPECT_FALSE(SerialPort().Reopen(why)) << "a port never opened has no way to be opened again";
}

TEST(Serial, PrefixRoots) {
  TempDir dir;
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
