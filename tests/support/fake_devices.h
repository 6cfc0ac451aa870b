// Fake /dev and /sys trees for the serial port tools: device nodes as plain files, and for a USB
// adapter the sysfs folders the kernel makes (class/tty/<node>/device leading into the USB
// interface, the USB device above it with its idVendor, manufacturer, product and serial).
#pragma once

#include <filesystem>
#include <string>

#include "platform/serial_ports.h"
#include "tests/support/temp_dir.h"

namespace qor::testing {

inline void AddDeviceNode(const SerialPortRoots& roots, const std::string& node) {
  std::filesystem::create_directories(roots.dev);
  WriteFile(roots.dev / node, "");
}

// `node` is ttyUSBn (a USB serial converter: its tty sits below the interface) or ttyACMn (a
// modem-class device: the interface is the tty's device itself).
inline void AddUsbAdapter(const SerialPortRoots& roots, const std::string& node, int usb_port, const std::string& maker,
                          const std::string& product, const std::string& serial) {
  AddDeviceNode(roots, node);
  const std::string name = "1-" + std::to_string(usb_port);
  const auto usb = roots.sys / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / name;
  const auto interface = usb / (name + ":1.0");
  const auto device = node.rfind("ttyUSB", 0) == 0 ? interface / node : interface;
  std::filesystem::create_directories(device);
  WriteFile(usb / "idVendor", "0403\n");
  WriteFile(usb / "manufacturer", maker + "\n");
  WriteFile(usb / "product", product + "\n");
  WriteFile(usb / "serial", serial + "\n");
  std::filesystem::create_directories(roots.sys / "class" / "tty" / node);
  std::filesystem::create_symlink(device, roots.sys / "class" / "tty" / node / "device");
}

}  // namespace qor::testing
