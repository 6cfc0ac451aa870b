// The save, checked value by value in the stored file, and its order and failures through the
// in-memory backend that logs every write.
#include <gtest/gtest.h>

#include "store/labels.h"
#include "tests/store/store_fixture.h"
#include "tests/support/memory_registry.h"

namespace qor::testing {
namespace {

using store::PortRecord;
using store::SettingsModel;
using store::TreeNode;

store::TableTab Tab(int number, std::uint8_t fill) {
  store::TableTab tab{store::TableCaption(number), {}};
  tab.table.fill(fill);
  return tab;
}

RegValue Binary(const Bytes& b) { return RegValue{kRegBinary, b}; }
RegValue Record(const PortRecord& r) { return Binary(RecordBytes(r)); }
RegValue Dword(std::uint8_t n) { return RegValue{kRegDword, {n, 0, 0, 0}}; }

TEST_F(StoreTest, SaveWritesCountTablesAndOneRecordPerPortInThatOrder) {
  SettingsModel model;
  model.tables = {Tab(1, 0x11), Tab(2, 0x22)};
  store::AddPortSubtree(*model.ports.AddPort("COM2"), {4, 2, 4800, 7, 2, 1, 3});
  model.ports.AddPort("COM1");
  const auto result = store::SaveSettings(backend(), model);
  ASSERT_TRUE(result.ok) << result.error;

  EXPECT_EQ(StoredSettingNames(), InListedOrder({"TablesCount", "Table-1", "Table-2", "COM2", "COM1"}));
  EXPECT_EQ(StoredSetting("TablesCount"), Dword(2));
  EXPECT_EQ(StoredSetting("Table-1"), Binary(Filled(256, 0x11)));
  EXPECT_EQ(StoredSetting("Table-2"), Binary(Filled(256, 0x22)));
  EXPECT_EQ(StoredSetting("COM2"), Record({4, 2, 4800, 7, 2, 1, 3}));
  // Not connected: camera -1 and what the port before it left in the shared record.
  EXPECT_EQ(StoredSetting("COM1"), Record({-1, 2, 4800, 7, 2, 1, 3}));
}

TEST_F(StoreTest, ThePortRecordsOfASave) {
  struct Port {
    const char* name;
    std::optional<PortRecord> shown;             // nothing: not connected
    std::function<void(TreeNode&)> edit = {};    // applied to the shown subtree
  };
  struct Case {
    const char* what;
    std::vector<Port> ports;
    std::vector<PortRecord> records;
  };
  const auto camera_text = [](const char* text) {
    return [text](TreeNode& port) { port.child(0)->child(0)->set_text(text); };
  };
  const Case cases[] = {
      {"a first port not connected gets the new-port defaults",
       {{"COM1", std::nullopt}},
       {{-1, 1, 9600, 8, 0, 0, 0}}},
      {"connected even parity, then not connected",
       {{"COM1", PortRecord{0, 3, 19200, 7, 2, 2, 4}}, {"COM2", std::nullopt}},
       {{0, 3, 19200, 7, 2, 2, 4}, {-1, 3, 19200, 7, 2, 2, 4}}},
      {"camera \"0\" is stored as not connected, the other fields as usual",
       {{"COM1", PortRecord{0, 2, 2400, 8, 1, 0, 1}, camera_text("0")}},
       {{-1, 2, 2400, 8, 1, 0, 1}}},
      {"empty camera text", {{"COM1", PortRecord{5, 2, 2400, 8, 1, 0, 1}, camera_text("")}},
       {{-1, 2, 2400, 8, 1, 0, 1}}},
      {"camera \"4\" is stored as 3", {{"COM1", PortRecord{0, 1, 9600, 8, 0, 0, 0}, camera_text("4")}},
       {{3, 1, 9600, 8, 0, 0, 0}}},
      {"fallbacks are saved as their codes; a missing overlay keeps the previous port's",
       {{"COM1", PortRecord{0, 1, 9600, 8, 0, 0, 2}}, {"COM2", PortRecord{0, 0, 300, 5, 7, 5, 9}}},
       {{0, 1, 9600, 8, 0, 0, 2}, {0, 0, 9600, 5, 2, 1, 2}}},
      {"a text that does not convert keeps the previous port's field",
       {{"COM1", PortRecord{1, 4, 1200, 7, 1, 2, 3}},
        {"COM2", PortRecord{1, 1, 9600, 8, 0, 0, 0},
         [](TreeNode& p) {
           p.child(1)->child(0)->set_text("x");
           p.child(2)->child(0)->set_text("");
         }}},
       {{1, 4, 1200, 7, 1, 2, 3}, {1, 4, 1200, 8, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearStore();
    SettingsModel model;
    for (const auto& port : c.ports) {
      TreeNode* node = model.ports.AddPort(port.name);
      if (port.shown) store::AddPortSubtree(*node, *port.shown);
      if (port.edit) port.edit(*node);
    }
    ASSERT_TRUE(store::SaveSettings(backend(), model).ok);
    for (std::size_t i = 0; i < c.ports.size(); ++i) {
      EXPECT_EQ(StoredSetting(c.ports[i].name), Record(c.records[i])) << c.ports[i].name;
    }
  }
}

TEST_F(StoreTest, SaveNeverDeletes) {
  // typical.reg has two tables; a third is added here.
  UseStore(ReadFile(std::filesystem::path(QOR_STORE_FIXTURES) / "typical.reg")
               .substr(std::string("Windows Registry Editor Version 5.00\n\n").size()) +
           "\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n\"Table-3\"=hex:" + Hex(Filled(256, 0x33)) +
           "\n\"TablesCount\"=dword:00000003\n\"COM9\"=hex:" + Hex(RecordBytes({2, 1, 9600, 8, 0, 0, 0})) + "\n");
  SettingsModel model = Load();
  ASSERT_EQ(model.tables.size(), 3u);
  model.tables.erase(model.tables.begin() + 1);  // delete the second of three
  ASSERT_TRUE(store::SaveSettings(backend(), model).ok);

  EXPECT_EQ(StoredSetting("TablesCount"), Dword(2));
  Bytes identity(256);
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(StoredSetting("Table-1"), Binary(identity));
  EXPECT_EQ(StoredSetting("Table-2"), Binary(Filled(256, 0x33))) << "the former third table";
  EXPECT_EQ(StoredSetting("Table-3"), Binary(Filled(256, 0x33))) << "left as it was";
  EXPECT_EQ(StoredSetting("COM9"), Record({2, 1, 9600, 8, 0, 0, 0})) << "a port no longer listed keeps its record";
  EXPECT_EQ(StoredSetting("COM1"), Record({0, 2, 19200, 8, 2, 0, 3}));
  EXPECT_TRUE(Stored().Find({"HARDWARE", "DEVICEMAP", "SERIALCOMM"})) << "other keys stay";
}

TEST_F(StoreTest, SaveWithoutTabsOrPorts) {
  SettingsModel model;
  ASSERT_TRUE(store::SaveSettings(backend(), model).ok);
  const auto stored = StoredSettings();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first, "TablesCount");
  EXPECT_EQ(stored[0].second, Dword(0));
}

TEST_F(StoreTest, ASaveThatCannotOpenTheKeyWritesNothingAndSaysWhy) {
  UseFixture("typical.reg");
  const auto before = StoredSettings();
  DenyWrite();
  SettingsModel model;
  model.tables = {Tab(1, 0)};
  bool committed = false;
  const auto result = store::SaveSettings(backend(), model, [&] { committed = true; });
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("\\Software\\XU\\QOR\\SerialCfg"), std::string::npos) << result.error;
#ifndef _WIN32
  EXPECT_NE(result.error.find(file().string()), std::string::npos) << result.error;
#endif
  EXPECT_FALSE(committed) << "the grid is not committed when the key does not open";
  EXPECT_EQ(StoredSettings(), before);
}

#ifndef _WIN32  // a store file damaged by hand: the file store's own
TEST_F(StoreTest, AStoreDamagedDuringTheSaveIsReportedAndLeftAlone) {
  UseFixture("typical.reg");
  SettingsModel model = Load();
  const std::string damaged = "not a registry file\n";
  // The grid is committed once the key is open; damage the file at that moment.
  const auto result = store::SaveSettings(backend(), model, [&] { WriteFile(file(), damaged); });
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("Failed to set data for 'TablesCount': " + file().string() + ":1:", 0), 0u)
      << result.error;
  EXPECT_EQ(ReadFile(file()), damaged);
}
#endif

TEST(Save, AFailedWriteKeepsWhatWasWrittenBeforeIt) {
  MemoryRegistry registry;
  registry.fail_write = 3;  // TablesCount, Table-1, Table-2 go in; COM1 fails
  SettingsModel model;
  model.tables = {Tab(1, 1), Tab(2, 2)};
  model.ports.AddPort("COM1");
  model.ports.AddPort("COM2");
  int commits = 0;
  const auto result = store::SaveSettings(registry, model, [&] { ++commits; });
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Failed to set data for 'COM1': disk full");
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(registry.writes, (std::vector<std::string>{"TablesCount", "Table-1", "Table-2"}));
  const RegKey* key = registry.hive.Find({"Software", "XU", "QOR", "SerialCfg"});
  ASSERT_TRUE(key);
  EXPECT_EQ(*key->values().Find("Table-2"), Binary(Filled(256, 2)));
  EXPECT_EQ(key->values().Find("COM1"), nullptr);
}

TEST_F(StoreTest, ASaveSeesWhatAnotherWindowSavedMeanwhile) {
  UseStore("[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n\"TablesCount\"=dword:00000001\n\"Table-1\"=hex:41\n");
  SettingsModel a, b;
  store::StartupLoad(backend(), defaultTableFile(), a);
  const auto other_store = AnotherBackend();  // a second window on the same store
  RegistryBackend& other = *other_store;
  store::StartupLoad(other, defaultTableFile(), b);
  const auto none = store::ForeignSettingsChanges(backend(), a);
  ASSERT_TRUE(none && none->empty());

  // Window B edits Table-1, adds Table-2 and saves.
  b.tables[0].table.fill(0xBB);
  b.tables.push_back(Tab(2, 0x22));
  ASSERT_TRUE(store::SaveSettings(other, b).ok);

  const auto changes = store::ForeignSettingsChanges(backend(), a);
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->changed, InListedOrder({"TablesCount", "Table-1"}));
  EXPECT_EQ(changes->added, (std::vector<std::string>{"Table-2"}));
  EXPECT_TRUE(changes->removed.empty());
  EXPECT_TRUE(store::ForeignSettingsChanges(other, b)->empty()) << "B's own save is not foreign to B";

  // A writes over them when the user says so; then A is up to date, and B is the one behind.
  ASSERT_TRUE(store::SaveSettings(backend(), a).ok);
  EXPECT_TRUE(store::ForeignSettingsChanges(backend(), a)->empty());
  EXPECT_EQ(store::ForeignSettingsChanges(other, b)->changed, InListedOrder({"TablesCount", "Table-1"}));

  // Another program changes another key of the store: the settings key is as A saved it, but
  // a save would write A's reading of the rest back, so it counts as a foreign change too where
  // the store is one file (a hand edit there may be half done).
  {
    Registry reg(other);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Other", true)) << reg.LastError();
    reg.WriteInteger("A", 1);
    reg.CloseKey();
  }
  const auto elsewhere = store::ForeignSettingsChanges(backend(), a);
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(elsewhere->changed.empty() && elsewhere->added.empty() && elsewhere->removed.empty());
#ifdef _WIN32
  EXPECT_FALSE(elsewhere->elsewhere) << "the registry is no file written back whole";
#else
  EXPECT_TRUE(elsewhere->elsewhere);
  ASSERT_TRUE(store::SaveSettings(backend(), a).ok);
  EXPECT_TRUE(store::ForeignSettingsChanges(backend(), a)->empty());
#endif

  SettingsModel never_loaded;
  EXPECT_EQ(store::ForeignSettingsChanges(backend(), never_loaded), std::nullopt);
}

TEST_F(StoreTest, LoadThenSaveKeepsEveryValue) {
  UseFixture("typical.reg");
  SettingsModel model = Load();
  auto before = StoredSettings();
  ASSERT_TRUE(store::SaveSettings(backend(), model).ok);
  auto after = StoredSettings();
  // COM2 was listed without a record: it gets one, camera -1 with the fields COM1 left.
  ASSERT_EQ(after.size(), before.size() + 1);
  if (ListsInCreationOrder()) {
    EXPECT_EQ(after.back().first, "COM2");
  }
  EXPECT_EQ(StoredSetting("COM2"), Record({-1, 2, 19200, 8, 2, 0, 3}));
  std::erase_if(after, [](const auto& entry) { return entry.first == "COM2"; });
  // COM3 is not connected. Listed first (in the order of the port list), it gets the new-port
  // defaults, which it had; listed last (as Wine lists the port list, by name), what COM2 left.
  const auto com3 = ListsInCreationOrder() ? Record({-1, 1, 9600, 8, 0, 0, 0}) : Record({-1, 2, 19200, 8, 2, 0, 3});
  EXPECT_EQ(StoredSetting("COM3"), com3);
  for (auto& [name, value] : before) {
    if (name == "COM3") value = com3;
  }
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace qor::testing
