#include "platform/com_devices.h"

#include <cctype>

namespace qor {
namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The four hex digits after `tag` ("VID_"), where the tag starts a field (after '\', '&' or '+').
std::string FieldAfter(std::string_view id, std::string_view tag) {
  for (std::size_t at = id.find(tag); at != std::string_view::npos; at = id.find(tag, at + 1)) {
    if (at > 0 && id[at - 1] != '\\' && id[at - 1] != '&' && id[at - 1] != '+') continue;
    const std::string_view digits = id.substr(at + tag.size(), 4);
    if (digits.size() != 4) return {};
    for (const char c : digits) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    }
    return std::string(digits);
  }
  return {};
}

}  // namespace

UsbIdentity ParseInstanceId(std::string_view instanceId) {
  UsbIdentity usb;
  const std::string id = Upper(instanceId);
  usb.vendorId = FieldAfter(id, "VID_");
  usb.productId = FieldAfter(id, "PID_");
  if (usb.vendorId.empty() || usb.productId.empty()) return {};
  const std::size_t first = id.find('\\');
  if (first == std::string::npos) return usb;
  const std::size_t second = id.find('\\', first + 1);
  if (id.compare(0, first, "USB") == 0) {
    // A device's own serial number is the last part; Windows makes one up, with '&' in it, for a
    // device without one or for one interface of a composite device.
    if (second == std::string::npos || id.find("&MI_") != std::string::npos) return usb;
    const std::string_view last = instanceId.substr(second + 1);
    if (!last.empty() && last.find('&') == std::string_view::npos && last.find('\\') == std::string_view::npos) {
      usb.serial = std::string(last);
    }
    return usb;
  }
  // FTDI's bus: "FTDIBUS\VID_0403+PID_6001+<serial><channel>\0000".
  const std::string_view middle = instanceId.substr(first + 1, second == std::string::npos ? std::string_view::npos : second - first - 1);
  const std::size_t plus = middle.rfind('+');
  if (plus != std::string_view::npos && Upper(middle.substr(0, plus)).find("PID_") != std::string::npos) {
    usb.serial = std::string(middle.substr(plus + 1));
  }
  return usb;
}

}  // namespace qor
