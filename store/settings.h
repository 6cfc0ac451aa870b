// The settings model of the configurator and its store: the recoding tables, the port tree, the
// default table and the camera range; loaded once at start-up and written back on save.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "store/port_tree.h"
#include "store/recode_table.h"

namespace qor::store {

inline constexpr std::string_view kSettingsKey = "\\Software\\XU\\QOR\\SerialCfg";
inline constexpr std::string_view kChannelKey = "\\Software\\xu\\qor";
inline constexpr std::string_view kSerialCommKey = "\\Hardware\\DEVICEMAP\\SERIALCOMM";
inline constexpr std::string_view kDefaultTableFile = "Defchardecode.cfg";

// A damaged TablesCount could ask for billions of tables; the load stops at this many.
inline constexpr int kMaxTables = 4096;

// " таблица №" followed by the number.
std::string TableCaption(int number);
// "Table-" followed by the number.
std::string TableValueName(int number);

// One tab of the table list: its caption (numbered when the tab was added, never renumbered) and
// its table. The k-th tab is table k.
struct TableTab {
  std::string caption;
  RecodeTable table{};
};

struct SettingsModel {
  RecodeTable DefaultTable = IdentityTable();
  CameraRange cameraRange;
  std::vector<TableTab> tables;
  PortTree ports;
  // The settings key as this model last saw it on disk: at start-up, then after each save.
  // Nothing when the key could not be read.
  std::optional<ValueList> storedSettings;
  // The whole store as it was then (Fingerprint), where the store can tell.
  std::optional<std::string> storedFingerprint;
  // Entries of the port list named like a value of the settings key: not offered as ports, since
  // a port's record would overwrite that value.
  std::vector<std::string> hiddenPorts;
  // Whether the load got as far as the ports: a load that stopped before shows none, and none
  // are added to it later.
  bool portsLoaded = false;
  // Why the settings may only be read, when this process may read the settings key but has no
  // right to write it (the store's own reason): they were loaded to be seen, never saved.
  std::optional<std::string> readOnly;
};

// Whether a port of this name would store its record over a value of the settings key:
// "TablesCount" or "Table-" and a number as the save writes it (decimal, no leading zero),
// compared without regard to case.
bool IsSettingsValueName(std::string_view name);

// What a value of the settings key is to the program, by its name: TablesCount, a table ("Table-"
// and its number as the save writes it), a port's record (COMn), or something else (another
// program's value, or the record of a port named otherwise).
struct SettingsValueRole {
  enum Kind { kCount, kTable, kPort, kOther } kind;
  std::int64_t number;  // of the table or the COM port; 0 for the others
};
SettingsValueRole RoleOf(std::string_view name);
// The values in the order exports and reports list them: TablesCount, the tables by number, the
// ports by number, then the others by name without regard to case. The order the store lists
// them in does not matter (Windows lists them as created, Wine by name).
// Places in `values`, which nothing is copied out of.
std::vector<const std::pair<std::string, RegValue>*> SettingsOrder(const ValueList& values);

// Values of the settings key that another program changed since the model last saw it.
struct SettingsChanges {
  std::vector<std::string> changed, added, removed;
  bool elsewhere = false;  // the store changed outside the settings key too (or only there)
  bool empty() const { return changed.empty() && added.empty() && removed.empty() && !elsewhere; }
};

// The values of the settings key as they are stored, read without writing anything (a missing
// key is not made); nothing, with the reason in `why` (Russian), when it does not open, and then
// `missing` (when given) says whether that is only because there is no such key yet: the settings
// were never saved or imported on this machine.
std::optional<ValueList> ReadStoredSettings(RegistryBackend& backend, std::string& why, bool* missing = nullptr);

// The store to be read only: keys open as OpenKeyToRead opens them, also where this process may
// not write the store; a missing key is not made, and what is written through a key fails.
class ReadOnlyStore : public RegistryBackend {
 public:
  explicit ReadOnlyStore(RegistryBackend& inner) : inner_(inner) {}
  std::unique_ptr<RegistryKey> OpenKey(const KeyPath& path, bool create, std::string& why) override;
  std::unique_ptr<RegistryKey> OpenKeyToRead(const KeyPath& path, std::string& why) override {
    return inner_.OpenKeyToRead(path, why);
  }
  bool NoSuchKey() const override { return inner_.NoSuchKey(); }
  bool AccessDenied() const override { return inner_.AccessDenied(); }
  std::optional<std::string> Damage() override { return inner_.Damage(); }
  std::optional<std::string> Fingerprint() override { return inner_.Fingerprint(); }

 private:
  RegistryBackend& inner_;
};

// What changed in the settings key on disk since `model` last saw it; nothing when the model never
// saw it or the key cannot be read now (the save then reports why).
std::optional<SettingsChanges> ForeignSettingsChanges(RegistryBackend& backend, const SettingsModel& model);

// The window's own steps inside the load.
struct LoadHooks {
  // After the default table is read, before the registry is opened.
  std::function<void()> prepareWindow;
  // When the table step ends, also when an error ended it.
  std::function<void()> showCurrentTable;
};

// Fills `model` from the file `defaultTableFile` and the registry. Each step is guarded on its
// own and goes on silently, but one: when the settings key can be neither opened nor created, the
// registry error "Failed to set data for 'TablesCount'" leaves the load, and neither tables nor
// ports are loaded. Where that is only for want of a right to write, the settings are loaded to be
// read instead (`readOnly` says why) and nothing is created: a key never saved shows no tables and
// every port not connected.
void StartupLoad(RegistryBackend& backend, const std::filesystem::path& defaultTableFile, SettingsModel& model,
                 const LoadHooks& hooks = {});

// The machine's port list as it is now, without the names a port's record would store over a
// settings value (as the load leaves them out); nothing when the list cannot be read. Both this
// and StoredPortRecord read with read access, as the load reads what it does not write.
std::optional<std::vector<std::string>> CurrentPortList(RegistryBackend& backend);
// What the load would show for `port`: its stored record, or not connected when it has none.
PortRecord StoredPortRecord(RegistryBackend& backend, const std::string& port);

struct SaveResult {
  bool ok = true;
  std::string error;  // what failed, and why
};

// Writes TablesCount, the tables in tab order and one record per port node into the settings
// key, creating it when missing. `commitGrid` runs first, once the key is open. What was written
// before a failure stays written. After a save that succeeded, `storedSettings` is the key as
// stored.
SaveResult SaveSettings(RegistryBackend& backend, SettingsModel& model, const std::function<void()>& commitGrid = {});

}  // namespace qor::store
