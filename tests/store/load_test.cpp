// The start-up load from small stores: what each damaged or missing piece costs, and no more.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include "store/labels.h"
#include "tests/store/store_fixture.h"
#ifdef _WIN32
#include "platform/system_error.h"
#endif

namespace qor::testing {
namespace {

using store::PortRecord;
using store::SettingsModel;

// "cameras F..L | tabs N | PORT:+ PORT:-" (+ connected, - not connected)
std::string Summary(const SettingsModel& m) {
  // An empty range shows a last camera one below the first, so no cameras from base 0 reads
  // "0..-1". The cases at both ends of the 32-bit range expect 2147483649 and -2147483649 here, so
  // lastCamera must stay wider than 32 bits.
  std::string s = "cameras " + std::to_string(m.cameraRange.firstCamera) + ".." +
                  std::to_string(m.cameraRange.lastCamera) + " | tabs " + std::to_string(m.tables.size()) + " |";
  for (std::size_t i = 0; i < m.ports.port_count(); ++i) {
    // A port counts as connected when its tree node has children. The load adds no children for a
    // port without a usable record.
    s += " " + m.ports.port(i)->text() + (m.ports.port(i)->has_children() ? ":+" : ":-");
  }
  return s;
}

// Each element is a finished line of registry text, quotes and doubled backslashes included. The
// blank line at the end closes the section, so another key header can be appended directly.
std::string Serial(const std::vector<std::string>& ports) {
  std::string s = "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
  for (std::size_t i = 0; i < ports.size(); ++i) s += ports[i] + "\n";
  return s + "\n";
}

const std::string kTwoPorts = Serial({"\"\\\\Device\\\\Serial0\"=\"COM1\"", "\"\\\\Device\\\\Serial1\"=\"COM2\""});
// Values belong to the key header above them, so the order of concatenation matters: kOneTable and
// kCom1Connected must come after kSettings. A store text without kSettings has no settings key and
// therefore takes the first-start path.
const std::string kSettings = "[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n";
// This is the parent of the settings key, spelled in lower case. Registry key names are compared
// without regard to case, so both spellings lead to the same branch.
const std::string kChannels = "[HKEY_LOCAL_MACHINE\\Software\\xu\\qor]\n";
// The table value holds one byte, 0x41 or 'A'. The other 255 bytes are filled from the default
// table.
const std::string kOneTable = "\"TablesCount\"=dword:00000001\n\"Table-1\"=hex:41\n";
// The first field is the camera, counted from 0. Any value from 0 up makes the port connected, so
// this record gives "COM1:+".
const std::string kCom1Connected = "\"COM1\"=hex:" + Hex(RecordBytes({0, 1, 9600, 8, 0, 0, 0})) + "\n";

// Builds a channel list of 8-byte entries in which a first byte of 1 marks the channel as present.
// The usual 1024 bytes hold 128 entries. The index is not checked, so 8 * k must be below size:
// with 16 bytes, entries 0 and 1 are the last that fit.
Bytes Entries(std::initializer_list<int> present, std::size_t size = 1024) {
  Bytes b(size);
  for (int k : present) b[8 * k] = 1;
  return b;
}

// Cases that leave out kSettings still expect one tab, because the first start creates the key
// with a default table. Cases that have the key but no usable TablesCount expect none, since
// defaults are not put into a key that already exists.
TEST_F(StoreTest, EachDamagedPieceCostsOnlyWhatDependsOnIt) {
  struct Case {
    const char* what;
    std::string store;
    std::string summary;
    // Stays 1 even where the load gives up early, for instance at a missing TablesCount.
    int shown;  // how often the current table was shown
  };
  // The last camera is ChanBNC plus the number of present entries minus 1: base 1 with entries 0,
  // 1 and 5 gives 1..3, so gaps don't matter. Short values overwrite the low-order bytes of a
  // zero: 01,01 becomes 0x0101, or 257, and with no channels the range is 257..256. A readable
  // TablesCount, even 0 or negative, lets the port records load; a missing or mistyped one, or a
  // table that can't be read, ends the load before the ports are reached.
  const Case cases[] = {
      {"whole store", kTwoPorts + kChannels + "\"ChanBNC\"=hex:" + Hex({1, 0, 0, 0}) + "\n\"Channels\"=hex:" +
                          Hex(Entries({0, 1, 5})) + "\n" + kSettings + kOneTable + kCom1Connected,
       "cameras 1..3 | tabs 1 | COM1:+ COM2:-", 1},
      {"channel key missing", kTwoPorts + kSettings + kOneTable, "cameras 0..-1 | tabs 1 | COM1:- COM2:-", 1},
      {"ChanBNC missing: counting goes on", kChannels + "\"Channels\"=hex:" + Hex(Entries({2, 3, 4})) + "\n",
       "cameras 0..2 | tabs 1 |", 1},
      {"ChanBNC of 2 bytes replaces the low-order bytes", kChannels + "\"ChanBNC\"=hex:01,01\n",
       "cameras 257..256 | tabs 1 |", 1},
      {"ChanBNC as dword ends the step", kChannels + "\"ChanBNC\"=dword:00000005\n\"Channels\"=hex:01\n",
       "cameras 0..-1 | tabs 1 |", 1},
      {"ChanBNC of 5 bytes ends the step", kChannels + "\"ChanBNC\"=hex:05,00,00,00,00\n",
       "cameras 0..-1 | tabs 1 |", 1},
      {"Channels missing: empty range", kChannels + "\"ChanBNC\"=hex:04,00,00,00\n", "cameras 4..3 | tabs 1 |", 1},
      {"the lowest ChanBNC: the range stays empty, no wrap",
       kChannels + "\"ChanBNC\"=hex:00,00,00,80\n", "cameras -2147483648..-2147483649 | tabs 1 |", 1},
      {"the highest ChanBNC with three channels: counted past the 32-bit range",
       kChannels + "\"ChanBNC\"=hex:ff,ff,ff,7f\n\"Channels\"=hex:" + Hex(Entries({0, 1, 2})) + "\n",
       "cameras 2147483647..2147483649 | tabs 1 |", 1},
      {"Channels shorter: entries not reached are absent",
       kChannels + "\"ChanBNC\"=hex:01,00,00,00\n\"Channels\"=hex:" + Hex(Entries({0, 1}, 16)) + "\n",
       "cameras 1..2 | tabs 1 |", 1},
      {"Channels as string: no counting",
       kChannels + "\"ChanBNC\"=hex:02,00,00,00\n\"Channels\"=\"x\"\n", "cameras 2..1 | tabs 1 |", 1},
      {"Channels longer than 1024: no counting",
       kChannels + "\"ChanBNC\"=hex:02,00,00,00\n\"Channels\"=hex:" + Hex(Entries({0}, 1025)) + "\n",
       "cameras 2..1 | tabs 1 |", 1},
      {"serial port key missing", kSettings + kOneTable + kCom1Connected, "cameras 0..-1 | tabs 1 |", 1},
      {"a port value that is not a string keeps its value name, and so do those after it",
       Serial({"\"A\"=\"COM1\"", "\"B\"=dword:00000001", "\"C\"=\"COM3\""}) + kSettings + kOneTable,
       "cameras 0..-1 | tabs 1 | COM1:- B:- C:-", 1},
      {"ports in the order of the list, not sorted",
       Serial({"\"x\"=\"COM3\"", "\"y\"=\"COM1\"", "\"z\"=\"COM2\""}) + kSettings + kOneTable,
       "cameras 0..-1 | tabs 1 | COM3:- COM1:- COM2:-", 1},
      {"TablesCount 0: no tabs, ports loaded", kTwoPorts + kSettings + "\"TablesCount\"=dword:00000000\n" + kCom1Connected,
       "cameras 0..-1 | tabs 0 | COM1:+ COM2:-", 1},
      {"TablesCount negative: no tabs", kTwoPorts + kSettings + "\"TablesCount\"=dword:ffffffff\n",
       "cameras 0..-1 | tabs 0 | COM1:- COM2:-", 1},
      {"TablesCount missing: no tabs, no ports", kTwoPorts + kSettings + kCom1Connected, "cameras 0..-1 | tabs 0 |", 1},
      {"TablesCount as 4-byte binary: no tabs, no ports",
       kTwoPorts + kSettings + "\"TablesCount\"=hex:01,00,00,00\n" + kCom1Connected, "cameras 0..-1 | tabs 0 |", 1},
      {"TablesCount of 8 bytes: no tabs, no ports", kTwoPorts + kSettings + "\"TablesCount\"=hex(4):01,00,00,00,00,00,00,00\n",
       "cameras 0..-1 | tabs 0 |", 1},
      {"Table-2 missing: the tab is added", kTwoPorts + kSettings + "\"TablesCount\"=dword:00000002\n" + kCom1Connected,
       "cameras 0..-1 | tabs 2 | COM1:+ COM2:-", 1},
      {"Table-2 as string: tab 1 stays, no port",
       kTwoPorts + kSettings + "\"TablesCount\"=dword:00000003\n\"Table-2\"=\"x\"\n" + kCom1Connected,
       "cameras 0..-1 | tabs 1 |", 1},
      {"Table-1 of 257 bytes: no tab, no port",
       kTwoPorts + kSettings + "\"TablesCount\"=dword:00000001\n\"Table-1\"=hex:" + Hex(Filled(257, 1)) + "\n",
       "cameras 0..-1 | tabs 0 |", 1},
      {"a damaged count stops at the most tables the load takes",
       kTwoPorts + kSettings + "\"TablesCount\"=dword:7fffffff\n", "cameras 0..-1 | tabs 4096 | COM1:- COM2:-", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture object, so keys left by the previous case have to go first.
    ClearStore();
    UseStore(c.store);
    int shown = 0;
    // The first hook runs before a new settings key is written and may be null. The second runs
    // when the current table is shown.
    const SettingsModel model = Load({nullptr, [&] { ++shown; }});
    EXPECT_EQ(Summary(model), c.summary);
    EXPECT_EQ(shown, c.shown);
  }
}

// A record is seven 4-byte fields, 28 bytes. A shorter one replaces the start of the default
// record, and a longer one or one of another type is refused.
TEST_F(StoreTest, PortRecordsShowTheirFieldsOrStayNotConnected) {
  struct Case {
    const char* what;
    std::string value;                // the data after "COM1"=
    std::vector<std::string> texts;   // empty: not connected
  };
  // The default camera is -1, bytes ff ff ff ff. Writing 05,00 over its low half gives 0xFFFF0005,
  // or -65531, which is still negative, so the port stays not connected. Four zero bytes make the
  // camera 0, which is shown as "1", and the other six texts come from the defaults.
  const Case cases[] = {
      {"16 bytes", "hex:" + Hex(RecordBytes({2, 3, 4800, 7, 0, 0, 0}, 16)),
       {"3", "3", "4800", "7", "нет", "1.5", "нет"}},
      {"4 bytes: the rest are the load defaults", "hex:00,00,00,00", {"1", "1", "9600", "8", "нет", "1.5", "нет"}},
      {"2 bytes replace the low half of camera -1", "hex:05,00", {}},
      {"28 bytes, camera 0", "hex:" + Hex(RecordBytes({0, 2, 1200, 8, 1, 2, 4})),
       {"1", "2", "1200", "8", "нечет.", "2", "правый-нижний"}},
      {"28 bytes, camera -1", "hex:" + Hex(RecordBytes({-1, 2, 1200, 8, 1, 2, 4})), {}},
      {"28 bytes, camera -7", "hex:" + Hex(RecordBytes({-7, 2, 1200, 8, 1, 2, 4})), {}},
      {"32 bytes", "hex:" + Hex(Filled(32, 0)), {}},
      {"dword", "dword:00000000", {}},
      {"string", "\"x\"", {}},
      {"missing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearStore();
    // The table count has to be present even though this test is about ports, because without it
    // the load stops before reading any port record. An empty value leaves the COM1 line out
    // altogether.
    UseStore(Serial({"\"\\\\Device\\\\Serial0\"=\"COM1\""}) + kSettings + kOneTable +
             (c.value.empty() ? "" : "\"COM1\"=" + c.value + "\n"));
    const SettingsModel model = Load();
    // Must be an ASSERT, since port 0 is dereferenced below.
    ASSERT_EQ(model.ports.port_count(), 1u);
    std::vector<std::string> texts;
    const store::TreeNode& port = *model.ports.port(0);
    // The texts sit two levels below the port, as values inside groups, and are collected in tree
    // order. A port that is not connected has no groups, so the list stays empty.
    for (std::size_t g = 0; g < port.child_count(); ++g) {
      for (std::size_t v = 0; v < port.child(g)->child_count(); ++v) texts.push_back(port.child(g)->child(v)->text());
    }
    EXPECT_EQ(texts, c.texts);
  }
}

TEST_F(StoreTest, TableBytesTheStoreDoesNotSupplyComeFromTheDefaultTable) {
  // The file has to exist before the load, which reads it to fill the gaps. 'D' differs from the
  // bytes 1 and 3 used in the store, so the source of each byte can be told apart.
  WriteFile(defaultTableFile(), std::string(256, 'D'));
  // Table 1 is complete, table 2 is missing and table 3 has two bytes, which covers full, no and
  // partial use of the default.
  UseStore(kSettings + "\"TablesCount\"=dword:00000003\n\"Table-1\"=hex:" + Hex(Filled(256, 1)) +
           "\n\"Table-3\"=hex:03,03\n");
  const SettingsModel model = Load();
  ASSERT_EQ(model.tables.size(), 3u);
  EXPECT_EQ(model.tables[0].caption, " таблица №1");
  EXPECT_EQ(model.tables[2].caption, " таблица №3");
  store::RecodeTable expected;
  expected.fill(1);
  EXPECT_EQ(model.tables[0].table, expected);
  expected.fill('D');
  EXPECT_EQ(model.tables[1].table, expected) << "missing value";
  // The array still holds 'D' throughout from the check above, so only the two stored bytes are
  // changed.
  expected[0] = expected[1] = 3;
  EXPECT_EQ(model.tables[2].table, expected) << "2-byte value";
}

TEST_F(StoreTest, TheDefaultTableFile) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nothing: no file
    bool directory;
    std::string head;  // expected first bytes; the rest is the identity
  };
  const Case cases[] = {
      {"missing", std::nullopt, false, ""},
      {"10 bytes, then the identity", std::string("0123456789"), false, "0123456789"},
      {"only the first 256 bytes of a longer file", std::string(300, 'x'), false, std::string(256, 'x')},
      {"a folder of that name", std::nullopt, true, ""},
      {"empty", std::string(), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case may have left a file or a folder under this name, and remove_all clears
    // either one.
    std::filesystem::remove_all(defaultTableFile());
    if (c.content) WriteFile(defaultTableFile(), *c.content);
    if (c.directory) std::filesystem::create_directories(defaultTableFile());
    // A new model for each case keeps the previous DefaultTable from passing as this one's result.
    SettingsModel model;
    store::StartupLoad(backend(), defaultTableFile(), model);
    store::RecodeTable expected = store::IdentityTable();
    // The head overwrites the start of the identity table: with "0123456789", entries 0 to 9 hold
    // '0' to '9' and entry 10 is still 10. A head may be at most 256 bytes, or the copy would run
    // past the table.
    std::copy(c.head.begin(), c.head.end(), expected.begin());
    EXPECT_EQ(model.DefaultTable, expected);
  }
}

TEST_F(StoreTest, FirstStartCreatesTheSettingsKeyWithTheDefaultTable) {
  WriteFile(defaultTableFile(), "ABCDEFGHIJ");
  UseStore(kTwoPorts);
  // Starts as true so that the test also fails if the first hook is never called.
  bool file_existed_when_preparing = true;
  int shown = 0;
  // The hook looks at the stored settings while the load is under way, which proves that it runs
  // before anything is written to the key.
  const SettingsModel model = Load({[&] { file_existed_when_preparing = StoredSettings().size() > 0; },
                                    [&] { ++shown; }});
  EXPECT_FALSE(file_existed_when_preparing);

  store::RecodeTable expected = store::IdentityTable();
  std::copy_n("ABCDEFGHIJ", 10, expected.begin());
  EXPECT_EQ(StoredSettingNames(), InListedOrder({"TablesCount", "Table-1"}));
  // A dword is stored low byte first, so a count of 1 is 1, 0, 0, 0.
  EXPECT_EQ(StoredSetting("TablesCount"), (RegValue{kRegDword, {1, 0, 0, 0}}));
  // The stored table is the full 256 bytes, not just the ten from the file. Later loads of this
  // tab therefore no longer depend on the default table file.
  EXPECT_EQ(StoredSetting("Table-1"), (RegValue{kRegBinary, Bytes(expected.begin(), expected.end())}));

  ASSERT_EQ(model.tables.size(), 1u);
  EXPECT_EQ(model.tables[0].caption, " таблица №1");
  EXPECT_EQ(model.tables[0].table, expected);
  EXPECT_EQ(Summary(model), "cameras 0..-1 | tabs 1 | COM1:- COM2:-");
  EXPECT_EQ(shown, 1);
}

#ifndef _WIN32
// The file store writes a whole file at a time; Windows' registry writes value by value, so what a
// start killed halfway leaves there is the registry's affair.

// Passes everything to the file store and, after every step, looks at the file as a process
// killed at that moment would leave it.
class WatchedBackend : public RegistryBackend {
 public:
  // The inner backend is held by reference and must outlive this object.
  WatchedBackend(RegistryBackend& inner, std::function<void()> look) : inner_(inner), look_(std::move(look)) {}
  std::unique_ptr<RegistryKey> OpenKey(const KeyPath& path, bool create, std::string& why) override {
    // The look comes after the call even when opening failed, because creating a key could already
    // have changed the file.
    auto key = inner_.OpenKey(path, create, why);
    look_();
    // A null key is passed on unwrapped, so the load sees the same failure and the same reason as
    // without the wrapper.
    return key ? std::make_unique<Key>(std::move(key), look_) : nullptr;
  }

 private:
  class Key : public RegistryKey {
   public:
    Key(std::unique_ptr<RegistryKey> inner, std::function<void()>& look) : inner_(std::move(inner)), look_(look) {}
    // The two reading calls go straight through without a look, as they leave the file unchanged.
    std::optional<RegValue> QueryValue(std::string_view name) const override { return inner_->QueryValue(name); }
    std::vector<std::string> ValueNames() const override { return inner_->ValueNames(); }
    // The result is kept until after the look, so the file is examined whether or not the call
    // succeeded.
    bool SetValue(std::string_view name, RegValue value, std::string& why) override {
      const bool ok = inner_->SetValue(name, std::move(value), why);
      look_();
      return ok;
    }
    bool DeleteValue(std::string_view name, std::string& why) override {
      const bool ok = inner_->DeleteValue(name, why);
      look_();
      return ok;
    }
    // Closing is watched as well, since changes made through the key may reach the file at this
    // point.
    bool Close(std::string& why) override {
      const bool ok = inner_->Close(why);
      look_();
      return ok;
    }

   private:
    std::unique_ptr<RegistryKey> inner_;
    // Refers to the backend's own callback, so a key must not outlive the WatchedBackend that
    // opened it.
    std::function<void()>& look_;
  };
  RegistryBackend& inner_;
  std::function<void()> look_;
};

TEST_F(StoreTest, FirstStartStoresTheSettingsKeyAndItsDefaultsInOneWrite) {
  UseStore(kTwoPorts);
  // What the settings key holds in each state the file passes through: "" (no key), or its
  // value names.
  std::vector<std::string> states;
  // Each look reads the store again from disk, so it sees what has been written and not what a key
  // still holds in memory.
  WatchedBackend watched(backend(), [&] {
    const RegHive hive = Stored();
    const RegKey* key = hive.Find({"Software", "XU", "QOR", "SerialCfg"});
    // The "key:" prefix tells an existing key without values from no key at all. A key written
    // before its values would thus add a state of its own and fail the comparison.
    std::string names = key ? "key:" : "";
    if (key) {
      for (const auto& [name, value] : key->values().entries()) names += " " + name;
    }
    // Repeated looks at an unchanged file are dropped, which makes the expected list independent
    // of how many calls the load makes.
    if (states.empty() || states.back() != names) states.push_back(names);
  });
  SettingsModel model;
  store::StartupLoad(watched, defaultTableFile(), model);
  // The file may go only from no key to a key with both values. An intermediate key would be taken
  // as already set up on the next start and would not get its defaults.
  EXPECT_EQ(states, (std::vector<std::string>{"", "key: TablesCount Table-1"}))
      << "a start killed between two writes would leave a settings key that never heals";
  EXPECT_EQ(Summary(model), "cameras 0..-1 | tabs 1 | COM1:- COM2:-");
}
#endif

// Port records are stored in the settings key under the port's name, so a port called TablesCount
// would overwrite the table count when saved.
TEST_F(StoreTest, PortsNamedLikeSettingsValuesAreNotOffered) {
  const Bytes table(256, 0x5A);
  UseStore(Serial({"\"\\\\Device\\\\Serial0\"=\"COM1\"", "\"\\\\Device\\\\Serial1\"=\"TablesCount\"",
                   "\"\\\\Device\\\\Serial2\"=\"table-3\"", "\"\\\\Device\\\\Serial3\"=\"Table-x\"", "\"\\\\Device\\\\Serial4\"=\"Table-03\""}) +
           kSettings + "\"TablesCount\"=dword:00000003\n\"Table-1\"=hex:41\n\"Table-3\"=hex:" + Hex(table) + "\n");
  SettingsModel model = Load();
  // The comparison ignores case, so "table-3" is hidden. "Table-x" has no number and "Table-03" is
  // not how table 3 is written, so neither clashes with a table value and both are offered.
  EXPECT_EQ(Summary(model), "cameras 0..-1 | tabs 3 | COM1:- Table-x:- Table-03:-");
  EXPECT_EQ(model.hiddenPorts, (std::vector<std::string>{"TablesCount", "table-3"}));

  // Saving is the step that could do the damage. The count and table 3 are therefore compared with
  // what was stored before, and the store is loaded once more.
  ASSERT_TRUE(store::SaveSettings(backend(), model).ok);
  EXPECT_EQ(StoredSetting("TablesCount"), (RegValue{kRegDword, {3, 0, 0, 0}}));
  EXPECT_EQ(StoredSetting("Table-3"), (RegValue{kRegBinary, table}));
  const SettingsModel again = Load();
  EXPECT_EQ(again.tables.size(), 3u);
}

// An account that may read the store but not write it (Windows without administrator rights, a
// store another account owns): the settings are loaded to be seen, nothing is created or written,
// and the model says why.
TEST_F(StoreTest, AStoreThisAccountMayNotWriteLoadsToBeReadAndCreatesNothing) {
  struct Case {
    const char* what;
    std::string body;
    std::string summary;
  };
  // Base 2 with two present entries gives 2..3, as 2 + 2 - 1 is 3.
  const std::string channels = kChannels + "\"ChanBNC\"=hex:02,00,00,00\n\"Channels\"=hex:" + Hex(Entries({0, 1})) + "\n\n";
  // The never-saved store ends with no tabs, where a writable one would get the default table.
  // Cameras and port names don't depend on the settings key and are still listed.
  const Case cases[] = {
      {"never saved", kTwoPorts + channels, "cameras 2..3 | tabs 0 | COM1:- COM2:-"},
      {"saved", kTwoPorts + channels + kSettings + kOneTable + kCom1Connected,
       "cameras 2..3 | tabs 1 | COM1:+ COM2:-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearStore();
    UseStore(c.body);
    // Taken before write access is withdrawn, as the reference for the comparison after the load.
    const std::string before = SerializeRegHive(Stored());
    DenyWrite();
    int shown = 0;
    SettingsModel model;
    ASSERT_NO_THROW(store::StartupLoad(backend(), defaultTableFile(), model, {nullptr, [&] { ++shown; }}));
    EXPECT_EQ(Summary(model), c.summary);
    EXPECT_EQ(shown, 1);
    // Must be an ASSERT because the optional is dereferenced in the checks that follow.
    ASSERT_TRUE(model.readOnly);
#ifdef _WIN32
    EXPECT_NE(model.readOnly->find(Win32ErrorText(ERROR_ACCESS_DENIED)), std::string::npos) << *model.readOnly;
    EXPECT_NE(model.readOnly->find("запустите программу от имени администратора"), std::string::npos) << *model.readOnly;
#else
    EXPECT_NE(model.readOnly->find("нет права записи"), std::string::npos) << *model.readOnly;
#endif
    EXPECT_EQ(SerializeRegHive(Stored()), before);  // nothing created, nothing written
    // Only the saved case has a table. Its first byte is the stored 0x41, which shows that the
    // table came from the store and not from the identity default, where entry 0 is 0.
    if (model.tables.size() == 1) {
      EXPECT_EQ(model.tables[0].table[0], 'A');
    }
    // The next case has to clear and rewrite the store, so write access is given back at the end
    // of each round.
    AllowWrite();
  }
}

#ifndef _WIN32
// A saved store on a file system mounted read-only loads as one this account may not write: the
// settings shown read-only, the reason with its cure, nothing created and no error.
TEST_F(StoreTest, AStoreOnAReadOnlyFileSystemLoadsToBeRead) {
  // Mounting needs privileges that an ordinary test run may lack, so the test is skipped then. The
  // mount comes before UseStore so that the store file is created on the new file system.
  if (::mount("tmpfs", prefix().c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) GTEST_SKIP() << "no mount here: " << errno;
  UseStore(kTwoPorts + kSettings + kOneTable + kCom1Connected);
  // The file system turns read-only only after the store has been written to it.
  const bool remounted = ::mount(nullptr, prefix().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  SettingsModel model;
  std::string thrown;
  // An exception is kept as text instead of leaving the test, so that the unmount below is always
  // reached. The assertions wait until after it for the same reason, since a failed ASSERT returns
  // at once.
  try {
    if (remounted) store::StartupLoad(backend(), defaultTableFile(), model);
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  ::umount2(prefix().c_str(), MNT_DETACH);
  ASSERT_TRUE(remounted);
  EXPECT_EQ(thrown, "");
  EXPECT_EQ(Summary(model), "cameras 0..-1 | tabs 1 | COM1:+ COM2:-");
  ASSERT_TRUE(model.readOnly);
  // The whole message is compared: the file, the reason and both cures.
  EXPECT_EQ(*model.readOnly, file().string() + ": файловая система только для чтения; перемонтируйте её для записи или "
                                               "задайте в QOR_PREFIX папку, в которую можно писать");
}
#endif

#ifndef _WIN32  // a store file damaged by hand: the file store's own
TEST_F(StoreTest, ADamagedStoreFileLoadsNothingAndIsLeftAsItWas) {
  const std::string damaged = "Windows Registry Editor Version 5.00\n\n" + kSettings + "\"TablesCount\"=dword:zz\n";
  WriteFile(file(), damaged);
  SettingsModel model;
  try {
    store::StartupLoad(backend(), defaultTableFile(), model);
    // Reached only if the load accepts the file, which would otherwise let the test pass without
    // checking anything.
    FAIL() << "no error raised";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'TablesCount'");
    EXPECT_NE(e.detail().find(file().string() + ":4:"), std::string::npos) << e.detail();
  }
  // Compared byte for byte: a file that can't be parsed must not be taken for a store without
  // settings, or the first start would write its defaults over it.
  EXPECT_EQ(ReadFile(file()), damaged);
}
#endif

TEST_F(StoreTest, TheTypicalStoreLoads) {
  UseFixture("typical.reg");
  const SettingsModel model = Load();
  // The ports in the order of the port list, which Wine lists by name.
  EXPECT_EQ(Summary(model), ListsInCreationOrder() ? "cameras 1..3 | tabs 2 | COM3:- COM1:+ COM2:-"
                                                   : "cameras 1..3 | tabs 2 | COM1:+ COM2:- COM3:-");
  // Checks the content of the second tab too, since the summary gives only the number of tables.
  EXPECT_EQ(model.tables[1].table[0], 255);
}

}  // namespace
}  // namespace qor::testing
