#include "platform/serial_ports.h"

#include <gtest/gtest.h>

#include "tests/support/fake_devices.h"
#include "tests/support/temp_dir.h"

namespace qor::testing {
namespace {

struct Tree {
  std::vector<std::string> devices;                       // files in /dev
  std::vector<std::pair<std::string, int>> uart_types;    // /sys/class/tty/<node>/type
  std::vector<std::pair<int, std::string>> links;         // dosdevices/comN -> /dev/<node>
  std::vector<std::string> expected;                      // "COMn=node"
};

TEST(SerialPorts, NumbersDevicesLikeWineAndHonoursLinks) {
  const Tree cases[] = {
      {{}, {}, {}, {}},
      {{"ttyS0", "ttyS1"}, {}, {}, {"COM1=ttyS0", "COM2=ttyS1"}},
      // each series ends at its first missing number
      {{"ttyS0", "ttyS2", "ttyUSB0", "ttyUSB1", "ttyACM0"}, {}, {}, {"COM1=ttyS0", "COM2=ttyUSB0", "COM3=ttyUSB1", "COM4=ttyACM0"}},
      // placeholder UARTs (type 0) are left out, but do not end the series
      {{"ttyS0", "ttyS1", "ttyS2", "ttyUSB0"}, {{"ttyS0", 4}, {"ttyS1", 0}, {"ttyS2", 0}}, {}, {"COM1=ttyS0", "COM2=ttyUSB0"}},
      // a link claims its number first; its target is not counted again
      {{"ttyS0", "ttyUSB0"}, {}, {{1, "ttyUSB0"}}, {"COM1=ttyUSB0", "COM2=ttyS0"}},
      {{"ttyS0"}, {}, {{3, "pts-5"}}, {"COM1=ttyS0", "COM3=pts-5"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    SerialPortRoots roots{dir / "dev", dir / "sys", dir / "dosdevices"};
    std::filesystem::create_directories(roots.dev);
    std::filesystem::create_directories(roots.dosdevices);
    for (const auto& d : c.devices) WriteFile(roots.dev / d, "");
    for (const auto& [node, type] : c.uart_types) {
      std::filesystem::create_directories(roots.sys / "class" / "tty" / node);
      WriteFile(roots.sys / "class" / "tty" / node / "type", std::to_string(type) + "\n");
    }
    for (const auto& [n, node] : c.links) {
      std::filesystem::create_symlink(roots.dev / node, roots.dosdevices / ("com" + std::to_string(n)));
    }
    std::vector<std::string> got;
    for (const auto& port : ScanSerialPorts(roots)) {
      EXPECT_EQ(port.device_name, "\\Device\\Serial" + std::to_string(std::stoi(port.port_name.substr(3)) - 1));
      got.push_back(port.port_name + "=" + std::filesystem::path(port.target).filename().string());
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(SerialPorts, DescribesWhereEachPortLeads) {
  TempDir dir;
  SerialPortRoots roots{dir / "dev", dir / "sys", dir / "dosdevices"};
  AddUsbAdapter(roots, "ttyUSB0", 2, "FTDI", "FT232R USB UART", "A10KZ3TX");
  AddUsbAdapter(roots, "ttyACM0", 3, "Atol", "FPrint-22", "00106712345678");
  AddDeviceNode(roots, "ttyS0");
  std::filesystem::create_directories(roots.dosdevices);
  std::filesystem::create_symlink(roots.dev / "ttyUSB0", roots.dosdevices / "com7");  // a link to the adapter
  std::filesystem::create_symlink(roots.dev / "ttyUSB4", roots.dosdevices / "com9");  // to nothing

  const struct {
    std::string target;
    bool present;
    std::string maker, product, serial;
  } cases[] = {
      {(roots.dev / "ttyUSB0").string(), true, "FTDI", "FT232R USB UART", "A10KZ3TX"},
      {(roots.dosdevices / "com7").string(), true, "FTDI", "FT232R USB UART", "A10KZ3TX"},
      {(roots.dev / "ttyACM0").string(), true, "Atol", "FPrint-22", "00106712345678"},
      {(roots.dev / "ttyS0").string(), true, "", "", ""},  // a UART on the board: no maker to name
      {(roots.dev / "ttyUSB4").string(), false, "", "", ""},
  };
  for (const auto& c : cases) {
    const SerialDeviceInfo info = DescribeSerialDevice(c.target, roots);
    EXPECT_EQ(info.target, c.target);
    EXPECT_EQ(info.present, c.present) << c.target;
    EXPECT_EQ(info.maker, c.maker) << c.target;
    EXPECT_EQ(info.product, c.product) << c.target;
    EXPECT_EQ(info.serial, c.serial) << c.target;
  }
  // The link to nothing still has its port, with its target: the window shows it as absent.
  bool listed = false;
  for (const auto& port : ScanSerialPorts(roots)) {
    if (port.port_name == "COM9") listed = port.target == (roots.dev / "ttyUSB4").string();
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace qor::testing
