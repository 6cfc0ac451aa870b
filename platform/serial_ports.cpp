#include "platform/serial_ports.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

namespace qor {
namespace {

constexpr int kMaxComPorts = 256;

// The kernel's "type" attribute is 0 (PORT_UNKNOWN) for a ttyS node without a UART. Without the
// attribute we cannot tell, and keep the port.
bool HasUart(const std::filesystem::path& sys, const std::string& node) {
  std::ifstream in(sys / "class" / "tty" / node / "type");
  int type = -1;
  if (!(in >> type)) return true;
  return type != 0;
}

std::string Normalised(const std::filesystem::path& p) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : canonical.string();
}

}  // namespace

SerialPortRoots RootsInPrefix(const std::filesystem::path& prefix) {
  SerialPortRoots roots;
  roots.dosdevices = prefix / "dosdevices";
  return roots;
}

std::vector<SerialPortEntry> ScanSerialPorts(const SerialPortRoots& roots) {
  std::map<int, std::string> claimed;  // COM number -> target
  std::set<int> linked;                // the numbers links claim
  std::set<std::string> linked_targets;
  std::error_code ec;
  if (!roots.dosdevices.empty()) {
    for (int n = 1; n <= kMaxComPorts; ++n) {
      const auto link = roots.dosdevices / ("com" + std::to_string(n));
      if (!std::filesystem::is_symlink(link, ec)) continue;
      auto target = std::filesystem::read_symlink(link, ec);
      if (ec) continue;
      if (target.is_relative()) target = roots.dosdevices / target;
      claimed[n] = target.string();
      linked.insert(n);
      linked_targets.insert(Normalised(target));
    }
  }

  int next = 1;
  const auto take_number = [&]() {
    while (claimed.count(next)) ++next;
    return next;
  };
  for (const std::string series : {"ttyS", "ttyUSB", "ttyACM"}) {
    for (int i = 0;; ++i) {
      const std::string node = series + std::to_string(i);
      const auto path = roots.dev / node;
      if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) break;
      if (series == "ttyS" && !HasUart(roots.sys, node)) continue;
      if (linked_targets.count(Normalised(path))) continue;
      const int n = take_number();
      if (n > kMaxComPorts) break;
      claimed[n] = path.string();
    }
  }

  std::vector<SerialPortEntry> ports;
  for (const auto& [n, target] : claimed) {
    ports.push_back({"\\Device\\Serial" + std::to_string(n - 1), "COM" + std::to_string(n), target, linked.count(n) > 0});
  }
  return ports;
}

std::map<std::string, ComRoute> ResolveComPorts(const SerialPortRoots& roots) {
  std::map<std::string, ComRoute> routes;
  for (const auto& port : ScanSerialPorts(roots)) {
    // A link is opened as the link itself, so that it is followed anew each time.
    const auto path = port.viaLink ? roots.dosdevices / ("com" + port.port_name.substr(3)) : std::filesystem::path(port.target);
    routes[port.port_name] = ComRoute{path, port.viaLink, port.target};
  }
  return routes;
}

std::optional<ComRoute> ResolveComPort(int number, const SerialPortRoots& roots) {
  auto routes = ResolveComPorts(roots);
  const auto route = routes.find("COM" + std::to_string(number));
  if (route == routes.end()) return std::nullopt;
  return std::move(route->second);
}

namespace {

// The first line of a sysfs attribute; empty when there is none.
std::string Attribute(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

SerialDeviceInfo DescribeSerialDevice(const std::string& target, const SerialPortRoots& roots) {
  SerialDeviceInfo info;
  info.target = target;
  std::error_code ec;
  const std::filesystem::path path(target);
  info.present = std::filesystem::exists(path, ec);
  if (!info.present) return info;
  const auto device = std::filesystem::canonical(path, ec);
  const std::string node = (ec ? path : device).filename().string();
  // The tty's device is the USB interface (or, for some drivers, a child of it); the USB device
  // with the maker's strings is the first folder above it that has an idVendor.
  auto dir = std::filesystem::canonical(roots.sys / "class" / "tty" / node / "device", ec);
  if (ec) return info;
  for (int up = 0; up < 4 && !dir.empty() && dir != dir.root_path(); ++up, dir = dir.parent_path()) {
    if (!std::filesystem::exists(dir / "idVendor", ec)) continue;
    info.maker = Attribute(dir / "manufacturer");
    info.product = Attribute(dir / "product");
    info.serial = Attribute(dir / "serial");
    break;
  }
  return info;
}

}  // namespace qor
