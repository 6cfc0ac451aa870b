// The machine's serial port list as the registry shows it under "\Hardware\DEVICEMAP\SERIALCOMM":
// one REG_SZ value per port, "\Device\Serial0" = "COM1" and so on. Made afresh from the devices
// present: a link "comN" in the prefix's device folder claims COMn for its target first; then
// ttyS0, ttyS1, ..., ttyUSB0, ..., ttyACM0, ... take the free numbers from the lowest up, each
// series ending at its first missing device. ttyS nodes whose UART type the kernel reports as
// unknown have no hardware behind them and are left out.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qor {

struct SerialPortEntry {
  std::string device_name;  // "\Device\Serial0"
  std::string port_name;    // "COM1"
  std::string target;       // the device file behind it
  bool viaLink = false;     // claimed by a link "comN" in the prefix's device folder
};

struct SerialPortRoots {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
  std::filesystem::path dosdevices;  // the prefix's device folder
};

// The roots of a machine prefix: its dosdevices folder, the system's /dev and /sys.
SerialPortRoots RootsInPrefix(const std::filesystem::path& prefix);

// Ordered by COM number.
std::vector<SerialPortEntry> ScanSerialPorts(const SerialPortRoots& roots);

// Where COMn leads, by the one rule that the port list, its tooltips and every program opening a
// port share: the link "comn" in the prefix's device folder when there is one (a link whose
// target is missing included: the port is that link's, and opening it fails until the target is
// back); otherwise the device the port list gives that number (a ttyS node without a UART never
// gets one); otherwise nothing: no such port.
struct ComRoute {
  std::filesystem::path path;  // what is opened: the link itself, followed anew at each open, or the device node
  bool viaLink = false;
  std::string target;  // the device it leads to now, as the port list names it (a link's target)
};
std::optional<ComRoute> ResolveComPort(int number, const SerialPortRoots& roots);
// The route of every listed port ("COM1" -> its route), from one scan: for each, what
// ResolveComPort gives.
std::map<std::string, ComRoute> ResolveComPorts(const SerialPortRoots& roots);

// Where a port leads: its device file, whether that is there, and for a USB adapter the maker,
// product and serial number that the adapter reports (read from sysfs, <sys>/class/tty/<node>/
// device and the USB device above it).
struct SerialDeviceInfo {
  std::string target;
  bool present = false;
  std::string maker, product, serial;
};

SerialDeviceInfo DescribeSerialDevice(const std::string& target, const SerialPortRoots& roots);

}  // namespace qor
