// platform/serial on a pseudo-terminal: names, the line settings as the device reports them,
// exclusive opening, raw bytes, the marks of bad bytes as a listen reads them, and errors that
// name the device.
#include "platform/serial.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "store/line_detect.h"
#include "tests/support/pty.h"
#include "tests/support/receipts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uart_model.h"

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

// A listen for line detection asks the line to mark bad bytes in the data (PARMRK) and takes the
// marks out again: on a pseudo-terminal the kernel doubles each 0xFF, which must come out once;
// a UART's driver puts 0xFF 0x00 before each byte taken with a framing or parity error, which must
// be counted, wherever a read cuts the mark.
TEST(Serial, ADetectionListenTakesTheLinesMarksOutAndCountsThem) {
  TempDir dir;
  PtyLine line(dir.path());
  SerialPort port;
  std::string why;
  ASSERT_TRUE(port.Open("com1", Roots(dir), why)) << why;
  ASSERT_TRUE(port.SetReadsReturnAtOnce(why)) << why;
  store::PortListen listen;
  ASSERT_TRUE(listen.Start(port, 9600, 0, why)) << why;
  const termios tio = line.Settings();
  EXPECT_EQ(tio.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
  EXPECT_FALSE(tio.c_iflag & (IGNPAR | ISTRIP));
  std::this_thread::sleep_for(std::chrono::duration<double>(store::LateBytes::kDrop + 0.01));

  const std::string sent("A\xFF" "B\xFF\x00\xFF\xFF" "C", 8);
  ASSERT_TRUE(line.Write(sent));
  std::string got;
  const std::size_t doubled = sent.size() + static_cast<std::size_t>(std::count(sent.begin(), sent.end(), '\xFF'));
  for (int tries = 0; tries < 200 && got.size() < doubled; ++tries) {
    std::uint8_t buffer[64];
    std::size_t n = 0;
    if (port.ReadSome(buffer, sizeof buffer, n, why) == SerialPort::ReadStatus::kRead) {
      got.append(reinterpret_cast<const char*>(buffer), n);
      listen.Take(std::span(buffer, n));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(got.size(), doubled) << "the line doubles each 0xFF";
  store::LineListen heard = listen.Finish(port);
  EXPECT_EQ(std::string(heard.bytes.begin(), heard.bytes.end()), sent);
  ASSERT_TRUE(heard.framingErrors);
  EXPECT_EQ(*heard.framingErrors, 0u);

  // What a UART takes from an 8E1 line of Windows-1251 text (its я is 0xFF) with an 8N1 receiver
  // (framing errors), then with an even-parity one taking an 8O1 line (parity errors).
  std::vector<std::uint8_t> receipt = ReceiptBytes(Content::kRussian, Page("CP1251"), 5, 600);
  for (const std::size_t at : {100, 250, 251, 400}) receipt[at] = 0xFF;
  const struct {
    int parity;  // the receiver's
    UartFraming sender;
  } cases[] = {{0, {8, 2, 0}}, {2, {8, 1, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parity);
    const UartReceived uart = Receive(ReceiptTraffic(receipt, 9600, c.sender, 0.4), 9600, UartFraming{8, c.parity, 0});
    std::vector<std::uint8_t> marked;
    for (std::size_t i = 0; i < uart.bytes.size(); ++i) {
      if (uart.framingErrors[i] || uart.parityErrors[i]) {
        marked.insert(marked.end(), {0xFF, 0x00});
      } else if (uart.bytes[i] == 0xFF) {
        marked.push_back(0xFF);
      }
      marked.push_back(uart.bytes[i]);
    }
    ASSERT_TRUE(listen.Start(port, 9600, c.parity, why)) << why;
    std::this_thread::sleep_for(std::chrono::duration<double>(store::LateBytes::kDrop + 0.01));
    // Reads of 1 to 7 bytes cut the marks at every place.
    for (std::size_t at = 0, piece = 1; at < marked.size(); at += piece, piece = piece % 7 + 1) {
      listen.Take(std::span(marked).subspan(at, std::min(piece, marked.size() - at)));
    }
    heard = listen.Finish(port);
    EXPECT_EQ(heard.bytes, uart.bytes);
    const unsigned long errors = c.parity == 0 ? uart.framing : uart.parity + uart.framing;
    ASSERT_GT(errors, 0u);
    EXPECT_EQ(c.parity == 0 ? heard.framingErrors : heard.parityErrors, std::optional<unsigned long>(errors));
  }
  // A line set again is raw: nothing marked, nothing replaced.
  ASSERT_TRUE(port.SetLine({}, why)) << why;
  EXPECT_FALSE(line.Settings().c_iflag & (INPCK | PARMRK));
}

// How long the device may hand on the old speed's bytes after a change: a USB adapter's latency
// timer where sysfs has one for the device (made here for the pty's own device number, as the FTDI
// driver makes it); not known for a pseudo-terminal, which may bridge to a port elsewhere.
TEST(Serial, TheDelayADeviceHandsOnBytesWithIsWhatTheSystemTells) {
  const struct {
    const char* timer;  // latency_timer's text; nothing: no such file
    std::optional<double> delay;
  } cases[] = {{nullptr, std::nullopt}, {"16\n", 0.016}, {"255", 0.255}, {"junk", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timer ? c.timer : "none");
    TempDir dir;
    PtyLine line(dir.path());
    struct stat node {};
    ASSERT_EQ(::stat(line.slavePath().c_str(), &node), 0);
    if (c.timer) {
      const std::filesystem::path device = dir / "sys" / "dev" / "char" /
                                           (std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev))) /
                                           "device";
      std::filesystem::create_directories(device);
      std::ofstream(device / "latency_timer") << c.timer;
    }
    SerialPort port;
    std::string why;
    ASSERT_TRUE(port.Open("com1", Roots(dir), why)) << why;
    ASSERT_EQ(port.HandOnDelay().has_value(), c.delay.has_value());
    if (c.delay) {
      EXPECT_NEAR(*port.HandOnDelay(), *c.delay, 1e-9);
    }
  }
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
      {{9600, 8, 0, 1, false}, B0, 0, 0, false, false},  // one and a half stop bits after 8 bits: none
      {{9600, 5, 0, 1, false}, B9600, CS5, 0, true, true},  // after 5 bits: a UART's "two"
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

// A read that finds nothing is told from one on a line that is gone, however the line returns
// reads: at once (VMIN 0, as the monitor sets it, where an empty read gives 0 bytes as a hung-up
// line does) or as a listen sets it afterwards. Taken for a hang-up, the end of any burst read to
// its last byte would close the monitor as if the adapter had been pulled out.
TEST(Serial, ALineWithNothingToReadIsNotAVanishedOne) {
  enum class End { kOtherSideClosed, kHungUp };
  const struct {
    const char* what;
    std::function<bool(SerialPort&, std::string&)> set;
    End end;
  } cases[] = {
      {"raw", [](SerialPort& p, std::string& why) { return p.SetLine({}, why); }, End::kOtherSideClosed},
      {"raw, reads at once",
       [](SerialPort& p, std::string& why) { return p.SetLine({}, why) && p.SetReadsReturnAtOnce(why); },
       End::kOtherSideClosed},
      {"reads at once, then raw",
       [](SerialPort& p, std::string& why) { return p.SetReadsReturnAtOnce(why) && p.SetLine({}, why); },
       End::kOtherSideClosed},
      {"raw, reads at once, hung up as an adapter pulled out is",
       [](SerialPort& p, std::string& why) { return p.SetLine({}, why) && p.SetReadsReturnAtOnce(why); },
       End::kHungUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    PtyLine line(dir.path());
    SerialPort port;
    std::string why;
    ASSERT_TRUE(port.Open("com1", Roots(dir), why, SerialPort::Access::kReadOnly)) << why;
    ASSERT_TRUE(c.set(port, why)) << why;
    std::uint8_t buffer[4096];
    std::size_t got = 0;
    EXPECT_EQ(port.ReadSome(buffer, sizeof buffer, got, why), SerialPort::ReadStatus::kNothing) << why;

    // Bursts as a device sends them, each read to its last byte and then once more.
    for (int burst = 0; burst < 3; ++burst) {
      const std::string sent(sizeof buffer, static_cast<char>('A' + burst));
      ASSERT_TRUE(line.Write(sent));
      std::string read;
      bool emptied = false;
      for (int tries = 0; tries < 400 && !emptied; ++tries) {
        const auto status = port.ReadSome(buffer, sizeof buffer, got, why);
        ASSERT_NE(status, SerialPort::ReadStatus::kGone) << "burst " << burst << ", after " << read.size() << " bytes: " << why;
        ASSERT_NE(status, SerialPort::ReadStatus::kFailed) << why;
        if (status == SerialPort::ReadStatus::kRead) {
          read.append(reinterpret_cast<const char*>(buffer), got);
        } else if (read.size() == sent.size()) {
          emptied = true;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      EXPECT_EQ(read, sent);
    }

    if (c.end == End::kHungUp && !line.HangUp()) GTEST_SKIP() << "only root may hang a line up";
    if (c.end == End::kOtherSideClosed) line.CloseMaster();
    EXPECT_EQ(port.ReadSome(buffer, sizeof buffer, got, why), SerialPort::ReadStatus::kGone);
    EXPECT_NE(why.find(line.link().string()), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace qor::testing
