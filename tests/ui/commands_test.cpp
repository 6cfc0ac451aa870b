// QorSerialCfg's commands without a window, run on a store of the test's own: what --show gives
// people and inventory, and how the command line is read.
#include "ui/commands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sstream>

#include "store/code_pages.h"
#include "tests/store/store_fixture.h"

namespace qor::testing {
namespace {

const store::CodePage& Preset(std::string_view name) {
  for (const store::CodePage& page : store::CodePages()) {
    if (page.iconvName == name) return page;
  }
  throw std::runtime_error("no preset");
}

// COM1 connected (camera 3 as shown, table 1, 19200 7E2, right top), COM2 not; table 1 is the
// CP866 preset, table 2 a table of its own.
std::string Installation() {
  const auto& cp866 = Preset("CP866").table;
  return "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"\\\\Device\\\\Serial0\"=\"COM1\"\n"
         "\"\\\\Device\\\\Serial1\"=\"COM2\"\n\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n"
         "\"TablesCount\"=dword:00000002\n\"Table-1\"=hex:" + Hex(Bytes(cp866.begin(), cp866.end())) +
         "\n\"Table-2\"=hex:" + Hex(Filled(256, 0x41)) + "\n\"COM1\"=hex:" +
         Hex(RecordBytes(store::PortRecord{2, 1, 19200, 7, 2, 2, 3})) + "\n";
}

struct Ran {
  int code;
  std::string out, err;
};

class Commands : public StoreTest {
 protected:
  Ran Run(const QStringList& arguments) {
    ui::CfgCommand command;
    const ParsedOptions parsed = ui::ParseCfgCommand(QStringList{"QorSerialCfg"} + arguments, command);
    if (parsed.kind != ParsedOptions::kCommand) return {-1, "", parsed.error};
    std::ostringstream out, err;
    // Folders of the test's own: no device of this machine is looked at.
    const int code = ui::RunCfgCommand(command, backend(), {dir_ / "dev", dir_ / "sys", dir_ / "dosdevices"}, out, err);
    return {code, out.str(), err.str()};
  }
};

TEST_F(Commands, ShowGivesInventoryAStableObject) {
  UseStore(Installation());
  const Ran ran = Run({"--show", "--json"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  QJsonParseError error;
  const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(ran.out), &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError) << ran.out;
  const QJsonArray ports = all["ports"].toArray();
  ASSERT_EQ(ports.size(), 2);
  const QJsonObject com1 = ports[0].toObject(), com2 = ports[1].toObject();
  EXPECT_EQ(com1["name"].toString(), "COM1");
  EXPECT_TRUE(com1["connected"].toBool());
  EXPECT_EQ(com1["camera"].toInt(), 3);
  EXPECT_EQ(com1["table"].toInt(), 1);
  EXPECT_EQ(com1["baud"].toInt(), 19200);
  EXPECT_EQ(com1["dataBits"].toInt(), 7);
  EXPECT_EQ(com1["parity"].toString(), "even");
  EXPECT_EQ(com1["stopBits"].toDouble(), 2);
  EXPECT_EQ(com1["corner"].toString(), "rightTop");
  EXPECT_EQ(com2["name"].toString(), "COM2");
  EXPECT_FALSE(com2["connected"].toBool());
  EXPECT_FALSE(com2.contains("camera"));
  // Neither the system's own COM1 on Windows nor anything here on Linux has a device file to name.
  EXPECT_TRUE(com1["device"].isNull());
#ifndef _WIN32
  EXPECT_FALSE(com1["devicePresent"].toBool());  // no link and no device behind it here
#endif
  EXPECT_EQ(all["tablesCount"].toInt(), 2);
  const QJsonArray tables = all["tables"].toArray();
  ASSERT_EQ(tables.size(), 2);
  EXPECT_EQ(tables[0].toObject()["codePage"].toString(), "CP866");
  EXPECT_TRUE(tables[1].toObject()["codePage"].isNull());
}

TEST_F(Commands, ShowTellsPeopleInTheWindowsWords) {
  UseStore(Installation());
  const Ran ran = Run({"--show"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  const std::string cp866 = std::string(Preset("CP866").title);
  // Neither port leads to a device file here, so none is named.
  EXPECT_EQ(ran.out, "COM1: подключён, камера 3, таблица 1, 19200 бод, 7 бит, чётность чет., стоп-бит 2, врезка правый-верхний"
                     "\nCOM2: не подключён\nТаблиц: 2\nтаблица 1: " + cp866 +
                         "\nтаблица 2: своя, ни с одной кодовой страницей не совпадает\n");
}

TEST_F(Commands, TheCommandLineIsReadStrictly) {
  const struct {
    QStringList arguments;
    ParsedOptions::Kind kind;
    std::string error;
  } cases[] = {
      {{}, ParsedOptions::kGo, ""},
      {{"--show"}, ParsedOptions::kCommand, ""},
      {{"--check"}, ParsedOptions::kCommand, ""},
      {{"--export", "-"}, ParsedOptions::kCommand, ""},
      {{"--json"}, ParsedOptions::kError, "--json - только вместе с --show"},
      {{"--show", "--check"}, ParsedOptions::kError, "команды --export, --check и --show - по одной за раз"},
      {{"--export", ""}, ParsedOptions::kError, "у параметра «--export» пустое имя файла"},
      {{"--show", "extra"}, ParsedOptions::kError, "лишний параметр «extra»"},
      {{"--help"}, ParsedOptions::kHelp, ""},
  };
  for (const auto& c : cases) {
    ui::CfgCommand command;
    const ParsedOptions parsed = ui::ParseCfgCommand(QStringList{"QorSerialCfg"} + c.arguments, command);
    EXPECT_EQ(parsed.kind, c.kind) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST_F(Commands, WithoutASettingsKeyShowAndCheckRefuseAndWriteNothing) {
  UseStore("[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"A\"=dword:00000001\n");
  for (const char* command : {"--show", "--check"}) {
    const Ran ran = Run({command});
    EXPECT_EQ(ran.code, 1) << command;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind("QorSerialCfg: ключ настроек", 0), 0u) << ran.err;
  }
  std::string why;
  auto key = backend().OpenKey({"Software", "XU", "QOR", "SerialCfg"}, false, why);
  EXPECT_FALSE(key) << "the key was made";
}

}  // namespace
}  // namespace qor::testing
