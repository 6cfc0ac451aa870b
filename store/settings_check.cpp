#include "store/settings_check.h"

#include <algorithm>

#include "platform/serial.h"
#include "store/settings.h"

namespace qor::store {

bool SettingsKeyReadable(RegistryBackend& backend, std::string& why) {
  const auto path = ResolveKeyPath({}, kSettingsKey);
  auto key = backend.OpenKey(*path, false, why);
  if (!key) {
    why = "ключ настроек HKEY_LOCAL_MACHINE" + std::string(kSettingsKey) + " не открывается: " + why;
    return false;
  }
  std::string ignored;
  key->Close(ignored);
  return true;
}

std::optional<std::vector<std::string>> CheckStoredSettings(RegistryBackend& backend,
                                                            const std::filesystem::path& defaultTableFile,
                                                            const SerialPortRoots& roots, std::string& why) {
  // The load would make a missing key: looked at first, so that a check writes nothing.
  const auto path = ResolveKeyPath({}, kSettingsKey);
  auto key = backend.OpenKey(*path, false, why);
  if (!key) {
    why = "ключ настроек HKEY_LOCAL_MACHINE" + std::string(kSettingsKey) + " не открывается: " + why;
    return std::nullopt;
  }
  const ValueList stored = key->Values();
  std::string ignored;
  key->Close(ignored);

  SettingsModel model;
  StartupLoad(backend, defaultTableFile, model);
  std::vector<std::string> findings =
      DoubtLines(DoubtsBeforeSave(model.ports, model.tables.size(), model.cameraRange), model.tables.size(),
                 model.cameraRange);

  std::vector<std::string> listed;
  for (std::size_t i = 0; i < model.ports.port_count(); ++i) {
    const TreeNode& port = *model.ports.port(i);
    listed.push_back(port.text());
#ifndef _WIN32
    if (!port.has_children()) continue;
    const auto number = ComNumber(port.text());
    const auto route = number ? ResolveComPort(*number, roots) : std::nullopt;
    if (route && !DescribeSerialDevice(route->target, roots).present) {
      findings.push_back("у порта " + port.text() + " нет устройства: порт ведёт на " + route->target + ", а его нет");
    }
#else
    static_cast<void>(roots);
#endif
  }
  for (const auto& [name, value] : stored.entries()) {
    if (!ComNumber(name) || std::find(listed.begin(), listed.end(), name) != listed.end()) continue;
    if (StoredPortRecord(backend, name).camera < 0) continue;  // kept as not connected
    findings.push_back("порт " + name + " подключён в настройках, а на этой машине его нет");
  }
  return findings;
}

}  // namespace qor::store
