// The devices behind Windows' COM ports, as SetupAPI lists them, and what a device's instance ID
// says of a USB adapter. The instance ID reading is plain text work and is built everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct UsbIdentity {
  std::string vendorId;   // "0403", as the ID writes it; empty when the ID names none
  std::string productId;  // "6001"
  std::string serial;     // the device's own serial number; empty when Windows made the ID up
};

// "USB\VID_0403&PID_6001\A10KZ3TX", "FTDIBUS\VID_0403+PID_6001+A10KZ3TXA\0000",
// "USB\VID_067B&PID_2303\5&1A2B3C4D&0&2" (no serial number: the last part holds '&').
UsbIdentity ParseInstanceId(std::string_view instanceId);

struct ComDevice {
  std::string port;          // "COM3"
  std::string friendlyName;  // "USB Serial Port (COM3)"
  std::string maker;         // "FTDI"
  std::string instanceId;    // the USB device above the port when there is one, else the port's own
  UsbIdentity usb;
};

#ifdef _WIN32
// The present devices of the ports class that have a COM name; nothing, with `why`, when SetupAPI
// cannot be asked.
std::optional<std::vector<ComDevice>> ListComDevices(std::string& why);
#endif

}  // namespace qor
