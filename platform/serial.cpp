/*
 * Reads the port number out of a Windows device name, and reopens a line from the device path
 * already held.
 */
#include "platform/serial.h"

#include <charconv>

#include "platform/text.h"

namespace qor {

std::optional<int> ComNumber(std::string_view name) {
  if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  if (name.size() < 4 || text::FoldCase(name.substr(0, 3)) != "COM") return std::nullopt;
  name.remove_prefix(3);
  int n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  // The whole rest must be a number from 1 to 256 without leading zero: "COM12" gives 12, "COM07"
  // and "COM1x" nothing.
  if (ec != std::errc() || end != name.data() + name.size() || name.front() == '0' || n < 1 || n > 256) {
    return std::nullopt;
  }
  return n;
}

bool SerialPort::Reopen(std::string& why) {
  Close();
  device_missing_ = false;
  if (device_.empty()) {
    why = "порт ещё не открывался";
    return false;
  }
  return OpenDevice(why);
}

}  // namespace qor
