#include "store/settings_check.h"

#include <algorithm>

#include "platform/serial.h"
#include "store/settings.h"

namespace qor::store {

std::optional<std::vector<std::string>> CheckStoredSettings(RegistryBackend& backend,
                                                            const std::filesystem::path& defaultTableFile,
                                                            const SerialPortRoots& roots, std::string& why) {
  // The load would make a missing key: looked at first, so that a check writes nothing.
  const std::optional<ValueList> stored = ReadStoredSettings(backend, why);
  if (!stored) return std::nullopt;

  SettingsModel model;
  StartupLoad(backend, defaultTableFile, model);
  std::vector<std::string> findings =
      DoubtLines(DoubtsBeforeSave(model.ports, model.tables.size(), model.cameraRange), model.tables.size(),
                 model.cameraRange);

#ifndef _WIN32
  const auto routes = ResolveComPorts(roots);
#else
  static_cast<void>(roots);  // the system's own COM ports: no device file to look at
#endif
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < model.ports.port_count(); ++i) {
    const TreeNode& port = *model.ports.port(i);
    listed.push_back(port.text());
#ifndef _WIN32
    const auto route = routes.find(port.text());
    if (port.has_children() && route != routes.end() && !DescribeSerialDevice(route->second.target, roots).present) {
      findings.push_back("у порта " + port.text() + " нет устройства: порт ведёт на " + route->second.target + ", а его нет");
    }
#endif
  }
  for (const auto& [name, value] : stored->entries()) {
    if (!ComNumber(name) || std::find(listed.begin(), listed.end(), name) != listed.end()) continue;
    if (StoredPortRecord(backend, name).camera < 0) continue;  // kept as not connected
    findings.push_back("порт " + name + " подключён в настройках, а на этой машине его нет");
  }
  return findings;
}

}  // namespace qor::store
