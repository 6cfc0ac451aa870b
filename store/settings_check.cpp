/*
 * Gathers doubts about the recorder's settings as Russian text lines, an empty list meaning none.
 * Two views are compared: the raw stored values, and the model the load makes of them, where a
 * counted but absent table already looks like the default one. CheckStoredSettings reads the
 * values, then loads the model, and hands both to CheckLoadedSettings, which starts from
 * SaveChecks and adds what depends on this machine's ports. Both views must therefore come from
 * the same settings.
 */
#include "store/settings_check.h"

#include <algorithm>

#include "platform/le32.h"
#include "platform/serial.h"
#include "store/settings.h"

namespace qor::store {

namespace {

// What the load makes of TablesCount: tables it counts that are not stored read as the default
// table, and a TablesCount that is not a number loads no table and no port.
std::vector<std::string> TableCountDoubts(const ValueList& stored) {
  const RegValue* count = stored.Find("TablesCount");
  if (!count) return {"значения TablesCount нет: таблицы и порты не загрузятся"};
  if (count->type != kRegDword || count->data.size() != 4) {
    return {"значение TablesCount - не число (REG_DWORD): таблицы и порты не загрузятся"};
  }
  // The size test above keeps this read inside the data. The number is signed: bytes FF FF FF FF
  // give -1, reported below as a negative count.
  const std::int32_t n = LoadLe32(count->data.data());
  std::vector<std::string> lines;
  if (n < 0) lines.push_back("TablesCount = " + std::to_string(n) + ": таблиц не будет");
  if (n > kMaxTables) {
    lines.push_back("TablesCount = " + std::to_string(n) + ": программа читает не больше " + std::to_string(kMaxTables) +
                    " таблиц");
  }
  std::string missing;
  // The cap keeps a huge count from building a huge list. With TablesCount 3 and only tables 1 and
  // 3 stored, `missing` names table 2 alone; zero or a negative count skips the loop.
  for (int k = 1; k <= std::min(n, kMaxTables); ++k) {
    if (!stored.Find(TableValueName(k))) missing += (missing.empty() ? "" : ", ") + TableValueName(k);
  }
  if (!missing.empty()) {
    lines.push_back("TablesCount = " + std::to_string(n) + ", а таблиц нет: " + missing +
                    " (вместо них будет таблица по умолчанию)");
  }
  return lines;
}

}  // namespace

std::vector<std::string> SaveChecks(const SettingsModel& model, const ValueList& stored) {
  std::vector<std::string> findings = TableCountDoubts(stored);
  for (std::string& line : DoubtLines(DoubtsBeforeSave(model.ports, model.tables.size(), model.cameraRange),
                                      model.tables.size(), model.cameraRange)) {
    findings.push_back(std::move(line));
  }
  return findings;
}

std::optional<std::vector<std::string>> CheckStoredSettings(RegistryBackend& backend,
                                                            const std::filesystem::path& defaultTableFile,
                                                            const SerialPortRoots& roots, std::string& why) {
  // The load would make a missing key: looked at first, so that a check writes nothing.
  const std::optional<ValueList> stored = ReadStoredSettings(backend, why);
  // No list means the key was not read, with the reason in `why`; callers must not take it for an
  // empty list, which means no findings.
  if (!stored) return std::nullopt;

  SettingsModel model;
  StartupLoad(backend, defaultTableFile, model);
  return CheckLoadedSettings(backend, model, *stored, roots);
}

std::vector<std::string> CheckLoadedSettings(RegistryBackend& backend, const SettingsModel& model, const ValueList& stored,
                                             const SerialPortRoots& roots) {
  std::vector<std::string> findings = SaveChecks(model, stored);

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
    // Only a connected port, one with children in the tree, needs its device. A port without a
    // route is passed over, and that test must precede the use of `route->second`.
    if (port.has_children() && route != routes.end() && !DescribeSerialDevice(route->second.target, roots).present) {
      findings.push_back("у порта " + port.text() + " нет устройства: порт ведёт на " + route->second.target + ", а его нет");
    }
#endif
  }
  // The loop above sees only ports in the model, so records of ports absent from it are sought
  // among the stored names.
  for (const auto& [name, value] : stored.entries()) {
    if (RoleOf(name).kind != SettingsValueRole::kPort || std::find(listed.begin(), listed.end(), name) != listed.end()) continue;
    if (StoredPortRecord(backend, name).camera < 0) continue;  // kept as not connected
    findings.push_back("порт " + name + " подключён в настройках, а на этой машине его нет");
  }
  return findings;
}

}  // namespace qor::store
