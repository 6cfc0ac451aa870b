#include "store/settings.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <tuple>

#include "platform/le32.h"
#include "platform/serial.h"
#include "platform/text.h"

namespace qor::store {

std::string TableCaption(int number) { return " таблица №" + std::to_string(number); }

std::string TableValueName(int number) { return "Table-" + std::to_string(number); }

bool IsSettingsValueName(std::string_view name) {
  const std::string folded = text::FoldCase(name);
  if (folded == "TABLESCOUNT") return true;
  constexpr std::string_view kTable = "TABLE-";
  if (folded.size() <= kTable.size() || folded.compare(0, kTable.size(), kTable) != 0) return false;
  if (folded[kTable.size()] == '0') return false;  // "Table-03" is not a name the save writes
  return std::all_of(folded.begin() + kTable.size(), folded.end(), [](char c) { return c >= '0' && c <= '9'; });
}

SettingsValueRole RoleOf(std::string_view name) {
  if (text::FoldCase(name) == "TABLESCOUNT") return {SettingsValueRole::kCount, 0};
  if (IsSettingsValueName(name) && name.size() - 6 <= 18) {
    return {SettingsValueRole::kTable, std::stoll(std::string(name.substr(6)))};
  }
  // A port's record is named as the port list names it, "COM2"; "\\.\COM2" is the device's name,
  // which no save writes.
  if (const auto com = ComNumber(name); com && !name.starts_with("\\\\.\\")) return {SettingsValueRole::kPort, *com};
  return {SettingsValueRole::kOther, 0};
}

std::vector<const std::pair<std::string, RegValue>*> SettingsOrder(const ValueList& values) {
  // Each name's place is worked out once, not at every comparison.
  using Rank = std::tuple<SettingsValueRole::Kind, std::int64_t, std::string>;
  std::vector<std::pair<Rank, const std::pair<std::string, RegValue>*>> ranked;
  ranked.reserve(values.entries().size());
  for (const auto& entry : values.entries()) {
    const SettingsValueRole role = RoleOf(entry.first);
    ranked.emplace_back(Rank(role.kind, role.number, text::FoldCase(entry.first)), &entry);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const std::pair<std::string, RegValue>*> order;
  order.reserve(ranked.size());
  for (const auto& [rank, entry] : ranked) order.push_back(entry);
  return order;
}

std::optional<ValueList> ReadStoredSettings(RegistryBackend& backend, std::string& why, bool* missing) {
  const auto path = ResolveKeyPath({}, kSettingsKey);
  auto key = backend.OpenKeyToRead(*path, why);
  if (missing) *missing = !key && backend.NoSuchKey();
  if (!key) {
    why = "ключ настроек HKEY_LOCAL_MACHINE" + std::string(kSettingsKey) + " не открывается: " + why;
    return std::nullopt;
  }
  ValueList values = key->Values();
  std::string ignored;
  key->Close(ignored);  // nothing was written through it
  return values;
}


std::optional<SettingsChanges> ForeignSettingsChanges(RegistryBackend& backend, const SettingsModel& model) {
  if (!model.storedSettings) return std::nullopt;
  std::string why;  // the save then says why
  const std::optional<ValueList> now = ReadStoredSettings(backend, why);
  if (!now) return std::nullopt;
  SettingsChanges changes;
  for (const auto& [name, value] : now->entries()) {
    const RegValue* seen = model.storedSettings->Find(name);
    if (!seen) {
      changes.added.push_back(name);
    } else if (!(*seen == value)) {
      changes.changed.push_back(name);
    }
  }
  for (const auto& [name, value] : model.storedSettings->entries()) {
    if (!now->Find(name)) changes.removed.push_back(name);
  }
  // Another key, or the file rewritten by hand: the save would write its own reading of it back.
  const auto fingerprint = backend.Fingerprint();
  changes.elsewhere = model.storedFingerprint && fingerprint && *fingerprint != *model.storedFingerprint;
  return changes;
}

namespace {

// Reads the first 256 bytes of the file over the identity; a short file leaves the identity
// after its bytes, a missing or unreadable one (or one that is not a regular file) the identity.
void ReadDefaultTable(const std::filesystem::path& file, RecodeTable& table) {
  table = IdentityTable();
  std::string why;
  ReadTableFile(file, table, why);
}

void ReadCameraRange(Registry& reg, CameraRange& range) {
  if (!reg.OpenKey(kChannelKey, false)) return;
  try {
    // A shorter ChanBNC replaces only the low-order bytes of firstCamera.
    auto first = Le32Bytes(range.firstCamera);
    reg.ReadBinaryData("ChanBNC", first.data(), 4);
    range.firstCamera = LoadLe32(first.data());
    range.lastCamera = std::int64_t{range.firstCamera} - 1;
    std::uint8_t channels[1024] = {};
    reg.ReadBinaryData("Channels", channels, sizeof channels);
    for (int k = 0; k < 128; ++k) {
      if (channels[8 * k] != 0) ++range.lastCamera;
    }
    reg.CloseKey();
  } catch (const std::exception&) {
  }
}

std::vector<std::string> ReadPortList(Registry& reg) {
  std::vector<std::string> ports;
  if (!reg.OpenKey(kSerialCommKey, false)) return ports;
  try {
    reg.GetValueNames(ports);
    for (auto& entry : ports) entry = reg.ReadString(entry);
    reg.CloseKey();
  } catch (const std::exception&) {
    // The entries not yet replaced keep their value names.
  }
  return ports;
}

void CreateSettingsKey(Registry& reg, const RecodeTable& defaultTable) {
  // A failed step above may have left its key open; the defaults go to the settings key only.
  reg.CloseKey();
  reg.OpenKey(kSettingsKey, true);
  reg.WriteInteger("TablesCount", 1);
  reg.WriteBinaryData(TableValueName(1), defaultTable.data(), static_cast<int>(defaultTable.size()));
  reg.CloseKey();
}

void ReadTables(Registry& reg, SettingsModel& model) {
  const std::int32_t count = reg.ReadInteger("TablesCount");
  for (int k = 1; k <= count && k <= kMaxTables; ++k) {
    // Bytes the store does not supply come from the default table, as for an imported table.
    TableTab tab{TableCaption(k), model.DefaultTable};
    reg.ReadBinaryData(TableValueName(k), tab.table.data(), static_cast<int>(tab.table.size()));
    model.tables.push_back(std::move(tab));
  }
}

void ReadPorts(Registry& reg, const std::vector<std::string>& names, PortTree& tree) {
  for (const auto& name : names) {
    PortRecord::Bytes bytes = kLoadDefaults.Encode();
    try {
      reg.ReadBinaryData(name, bytes.data(), PortRecord::kSize);
    } catch (const std::exception&) {
      // Not a record: the port shows as not connected.
    }
    const PortRecord record = PortRecord::Decode(bytes);
    TreeNode* port = tree.AddPort(name);
    if (record.camera >= 0) AddPortSubtree(*port, record);
  }
}

// The settings key, open in `reg`: the tables, then the port nodes of `ports`.
void ReadSettingsKey(Registry& reg, RegistryBackend& backend, std::vector<std::string> ports, SettingsModel& model,
                     const LoadHooks& hooks) {
  model.storedSettings = reg.CurrentValues();  // as loaded: what a later save compares with
  model.storedFingerprint = backend.Fingerprint();
  try {
    try {
      ReadTables(reg, model);
    } catch (...) {
      if (hooks.showCurrentTable) hooks.showCurrentTable();
      throw;
    }
    if (hooks.showCurrentTable) hooks.showCurrentTable();
    ReadPorts(reg, ports, model.ports);
    model.portsLoaded = true;
    reg.CloseKey();
  } catch (const std::exception&) {
    // No table from the failed one on, and no port node.
  }
}

// The port list without the names a port's record would store over a settings value, which go to
// `hidden`.
std::vector<std::string> ShownPorts(Registry& reg, std::vector<std::string>& hidden) {
  std::vector<std::string> ports = ReadPortList(reg);
  const auto cut = std::stable_partition(ports.begin(), ports.end(),
                                         [](const std::string& port) { return !IsSettingsValueName(port); });
  hidden.assign(cut, ports.end());
  ports.erase(cut, ports.end());
  return ports;
}

}  // namespace

void StartupLoad(RegistryBackend& backend, const std::filesystem::path& defaultTableFile, SettingsModel& model,
                 const LoadHooks& hooks) {
  ReadDefaultTable(defaultTableFile, model.DefaultTable);
  if (hooks.prepareWindow) hooks.prepareWindow();

  // What the load only reads is read with read access, so that an account that may not write
  // the store still sees it; the settings key alone is opened to be written, or made.
  ReadOnlyStore reading(backend);
  Registry readable(reading);
  ReadCameraRange(readable, model.cameraRange);
  std::vector<std::string> ports = ShownPorts(readable, model.hiddenPorts);
  Registry reg(backend);
  if (!reg.OpenKey(kSettingsKey, false) && !backend.AccessDenied()) {
    try {
      CreateSettingsKey(reg, model.DefaultTable);
    } catch (const ERegistryException&) {
      if (!backend.AccessDenied()) throw;  // else a missing key that this account may not make
    }
  }
  if (!backend.AccessDenied()) {
    if (!reg.OpenKey(kSettingsKey, false)) return;
    ReadSettingsKey(reg, backend, std::move(ports), model, hooks);
    return;
  }
  // This account may read the store but not write it: the settings are loaded to be seen.
  const std::string why = reg.LastError();
  if (!readable.OpenKey(kSettingsKey, false)) {
    if (!reading.NoSuchKey()) throw ERegistryException("Failed to set data for 'TablesCount'", readable.LastError());
    // Never saved on this machine: nothing to show but the ports, none of them connected.
    model.readOnly = why;
    if (hooks.showCurrentTable) hooks.showCurrentTable();
    for (const auto& name : ports) model.ports.AddPort(name);
    model.portsLoaded = true;
    return;
  }
  model.readOnly = why;
  ReadSettingsKey(readable, reading, std::move(ports), model, hooks);
}

std::unique_ptr<RegistryKey> ReadOnlyStore::OpenKey(const KeyPath& path, bool create, std::string& why) {
  auto key = inner_.OpenKeyToRead(path, why);
  if (!key && create && inner_.NoSuchKey()) why = "ключ не найден, а создавать его здесь нельзя: настройки только читаются";
  return key;
}

std::optional<std::vector<std::string>> CurrentPortList(RegistryBackend& backend) {
  ReadOnlyStore reading(backend);  // read as the load reads it, also where the store may not be written
  Registry reg(reading);
  if (!reg.OpenKey(kSerialCommKey, false)) return std::nullopt;
  reg.CloseKey();
  std::vector<std::string> ports = ReadPortList(reg);
  std::erase_if(ports, [](const std::string& port) { return IsSettingsValueName(port); });
  return ports;
}

PortRecord StoredPortRecord(RegistryBackend& backend, const std::string& port) {
  PortRecord::Bytes bytes = kLoadDefaults.Encode();
  ReadOnlyStore reading(backend);
  Registry reg(reading);
  try {
    if (reg.OpenKey(kSettingsKey, false)) {
      reg.ReadBinaryData(port, bytes.data(), PortRecord::kSize);
      reg.CloseKey();
    }
  } catch (const std::exception&) {
    // Not a record, or no settings key: as the load, the port shows as not connected.
  }
  return PortRecord::Decode(bytes);
}

SaveResult SaveSettings(RegistryBackend& backend, SettingsModel& model, const std::function<void()>& commitGrid) {
  Registry reg(backend);
  if (!reg.OpenKey(kSettingsKey, true)) {
    return {false, "Не удаётся открыть или создать ключ настроек " + std::string(kSettingsKey) + ": " + reg.LastError()};
  }
  try {
    if (commitGrid) commitGrid();
    reg.WriteInteger("TablesCount", static_cast<std::int32_t>(model.tables.size()));
    for (std::size_t k = 0; k < model.tables.size(); ++k) {
      const RecodeTable& table = model.tables[k].table;
      reg.WriteBinaryData(TableValueName(static_cast<int>(k) + 1), table.data(), static_cast<int>(table.size()));
    }
    // One record for all ports: a port without subtree writes camera -1 and the fields the port
    // before it left; before the first port they are the new-port defaults.
    PortRecord shared = NewPortDefaults(model.cameraRange);
    for (std::size_t i = 0; i < model.ports.port_count(); ++i) {
      const TreeNode& port = *model.ports.port(i);
      ReadPortSubtree(port, shared);
      const PortRecord::Bytes bytes = shared.Encode();
      reg.WriteBinaryData(port.text(), bytes.data(), PortRecord::kSize);
    }
    reg.CloseKey();
  } catch (const ERegistryException& e) {
    std::string error = e.what();
    if (!e.detail().empty()) error += ": " + e.detail();
    try {
      reg.CloseKey();  // what was written before the failure stays written
    } catch (const std::exception&) {
    }
    return {false, error};
  } catch (const std::exception& e) {
    try {
      reg.CloseKey();
    } catch (const std::exception&) {
    }
    return {false, e.what()};
  }
  std::string why;
  model.storedSettings = ReadStoredSettings(backend, why);
  model.storedFingerprint = backend.Fingerprint();
  return {};
}

}  // namespace qor::store
