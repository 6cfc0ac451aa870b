// QorSerialCfg's commands without a window, run on a store of the test's own: what --show gives
// people and inventory, and how the command line is read.
#include "cli/commands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_registry.h"
#include "tests/support/store_files.h"
#endif

#include "platform/program_arguments.h"
#include "platform/text.h"
#include "store/code_pages.h"
#include "store/settings_export.h"
#include "store/settings_import.h"
#include "tests/store/store_fixture.h"
#include "tests/support/receipts.h"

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
    cli::CfgCommand command;
    const ParsedOptions parsed = cli::ParseCfgCommand(QStringList{"QorSerialCfg"} + arguments, command);
    if (parsed.kind != ParsedOptions::kCommand) return {-1, "", parsed.error};
    std::ostringstream out, err;
    // Folders of the test's own: no device of this machine is looked at.
    const int code = cli::RunCfgCommand(command, backend(), {dir_ / "dev", dir_ / "sys", dir_ / "dosdevices"}, out, err);
    return {code, out.str(), err.str()};
  }
  // --import of a file holding `bytes`, with `more` arguments after it.
  Ran Import(const std::string& bytes, const QStringList& more = {}) {
    WriteFile(dir_ / "import.reg", bytes);
    return Run(QStringList{"--import", QString::fromStdString((dir_ / "import.reg").string())} + more);
  }
  std::string ImportError(const std::string& what) { return "QorSerialCfg: " + (dir_ / "import.reg").string() + ": " + what + "\n"; }
  // The settings key as --export gives it.
  std::string Exported() {
    std::string why;
    const auto bytes = store::ExportSettingsKey(backend(), why);
    EXPECT_TRUE(bytes) << why;
    return bytes.value_or("");
  }
};

const std::string kPortList =
    "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"\\\\Device\\\\Serial0\"=\"COM1\"\n"
    "\"\\\\Device\\\\Serial1\"=\"COM2\"\n\n";
const std::string kSettingsLine = "[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n";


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

// The table that changes nothing is named as the presets and detection name it.
TEST_F(Commands, ShowNamesATableThatChangesNothingWindows1251) {
  Bytes identity(256);
  for (std::size_t b = 0; b < identity.size(); ++b) identity[b] = static_cast<std::uint8_t>(b);
  UseStore(kPortList + kSettingsLine + "\"TablesCount\"=dword:00000001\n\"Table-1\"=hex:" + Hex(identity) + "\n");
  const Ran shown = Run({"--show"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("таблица 1: Windows-1251 (без перекодировки)\n"), std::string::npos) << shown.out;
  const Ran json = Run({"--show", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
  EXPECT_EQ(all["tables"].toArray()[0].toObject()["codePage"].toString(), "CP1251");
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
      {{"--json"}, ParsedOptions::kError, "--json - только вместе с --show, --detect-line или --code-page"},
      {{"--code-page", "capture.bin", "--json"}, ParsedOptions::kCommand, ""},
      {{"--code-page", "-"}, ParsedOptions::kCommand, ""},
      {{"--code-page", ""}, ParsedOptions::kError, "у параметра «--code-page» пустое имя файла"},
      {{"--code-page", "a.txt", "--dry-run"}, ParsedOptions::kError, "--dry-run - только вместе с --import"},
      {{"--code-page", "a.txt", "--seconds", "3"}, ParsedOptions::kError, "--seconds - только вместе с --detect-line"},
      {{"--code-page", "a.txt", "--show"}, ParsedOptions::kError,
       "команды --export, --import, --check, --show, --detect-line и --code-page - по одной за раз"},
      {{"--detect-line", "COM3", "--seconds", "2.5", "--json"}, ParsedOptions::kCommand, ""},
      {{"--detect-line", "LPT1"}, ParsedOptions::kError, "«LPT1» - не имя COM-порта (COM1, COM2, ...)"},
      {{"--detect-line", "COM1", "--seconds", "0"}, ParsedOptions::kError,
       "--seconds: нужно число секунд от 1 до 600, а не «0»"},
      {{"--detect-line", "COM1", "--seconds", "nan"}, ParsedOptions::kError,
       "--seconds: нужно число секунд от 1 до 600, а не «nan»"},
      {{"--show", "--seconds", "5"}, ParsedOptions::kError, "--seconds - только вместе с --detect-line"},
      {{"--show", "--check"}, ParsedOptions::kError, "команды --export, --import, --check, --show, --detect-line и --code-page - по одной за раз"},
      {{"--import", "a.reg", "--export", "b.reg"}, ParsedOptions::kError,
       "команды --export, --import, --check, --show, --detect-line и --code-page - по одной за раз"},
      {{"--import", "a.reg", "--dry-run", "--force"}, ParsedOptions::kCommand, ""},
      {{"--import", "a.reg", "--dryrun"}, ParsedOptions::kError, "неизвестный параметр «--dryrun»"},
      {{"--dry-run"}, ParsedOptions::kError, "--dry-run - только вместе с --import"},
      {{"--show", "--force"}, ParsedOptions::kError, "--force - только вместе с --import"},
      {{"--import"}, ParsedOptions::kError, "у параметра «--import» нет значения"},
      {{"--export", ""}, ParsedOptions::kError, "у параметра «--export» пустое имя файла"},
      {{"--show", "extra"}, ParsedOptions::kError, "лишний параметр «extra»"},
      // What came from the command line is shown with its control characters as their codes.
      {{"--show", "x\x1b[31m"}, ParsedOptions::kError, "лишний параметр «x\\x1b[31m»"},
      {{"--detect-line", "COM1\x07"}, ParsedOptions::kError, "«COM1\\x07» - не имя COM-порта (COM1, COM2, ...)"},
      {{"--show", "--\x1b]2;x"}, ParsedOptions::kError, "неизвестный параметр «--\\x1b]2;x»"},
#ifndef _WIN32
      {{"--show", BytesAsText("x\x1b[31m\xff")}, ParsedOptions::kError, "лишний параметр «x\\x1b[31m\\xff»"},
#endif
      {{"--help"}, ParsedOptions::kHelp, ""},
      // A second value would win in silence.
      {{"--export", "a.reg", "--export", "b.reg"}, ParsedOptions::kError, "параметр «--export» задан больше одного раза"},
      {{"--import", "x.reg", "--import=y.reg"}, ParsedOptions::kError, "параметр «--import» задан больше одного раза"},
      {{"--show", "--json", "-json"}, ParsedOptions::kError, "параметр «--json» задан больше одного раза"},
  };
  for (const auto& c : cases) {
    cli::CfgCommand command;
    const ParsedOptions parsed = cli::ParseCfgCommand(QStringList{"QorSerialCfg"} + c.arguments, command);
    EXPECT_EQ(parsed.kind, c.kind) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(parsed.error, c.error);
  }
}

// A recorder whose settings were never saved: --show describes it (its ports, none connected, no
// tables), --check and --export say there are no settings yet and how to make them, and nothing
// is written.
TEST_F(Commands, ARecorderNobodyConfiguredIsDescribedAndTheOthersSayHowToConfigureIt) {
  UseStore(kPortList + "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"A\"=dword:00000001\n");
  const Ran shown = Run({"--show"});
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out, "настроек на этом компьютере ещё нет: QorSerialCfg их не сохранял и ничего не импортировалось\n"
                       "COM1: не подключён\nCOM2: не подключён\nТаблиц: 0\n");

  const Ran json = Run({"--show", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
  EXPECT_FALSE(all["configured"].toBool(true));
  const QJsonArray ports = all["ports"].toArray();
  ASSERT_EQ(ports.size(), 2);
  for (const auto& port : ports) EXPECT_FALSE(port.toObject()["connected"].toBool(true));
  EXPECT_EQ(ports[1].toObject()["name"].toString(), "COM2");
  EXPECT_EQ(all["tablesCount"].toInt(-1), 0);
  EXPECT_TRUE(all["remarks"].isArray() && all["remarks"].toArray().isEmpty()) << json.out;

  for (const char* command : {"--check", "--export"}) {
    const Ran ran = Run(QStringList{command} + (command == std::string("--export") ? QStringList{"-"} : QStringList{}));
    EXPECT_EQ(ran.code, 1) << command;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "QorSerialCfg: настроек на этом компьютере ещё нет: QorSerialCfg их не сохранял и ничего не "
                       "импортировалось; откройте QorSerialCfg и сохраните настройки или внесите эталонные: "
                       "QorSerialCfg --import ФАЙЛ\n") << command;
  }
  std::string why;
  auto key = backend().OpenKey({"Software", "XU", "QOR", "SerialCfg"}, false, why);
  EXPECT_FALSE(key) << "the key was made";
}

// A port stored as connected that this machine's port list does not name stays in the inventory,
// with its settings and no device.
TEST_F(Commands, ShowListsAStoredPortTheMachineLacks) {
  UseStore(Installation() + "\"COM5\"=hex:" + Hex(RecordBytes(store::PortRecord{4, 2, 4800, 8, 0, 0, 1})) +
           "\n\"COM6\"=hex:" + Hex(RecordBytes(store::PortRecord{-1, 1, 9600, 8, 0, 0, 0})) + "\n");
  const Ran shown = Run({"--show"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("\nCOM5: подключён, камера 5, таблица 2, 4800 бод, 8 бит, чётность нет, стоп-бит 1, врезка "),
            std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("; такого порта на этом компьютере нет\n"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("COM6"), std::string::npos) << "stored as not connected, and not on this machine";

  const Ran json = Run({"--show", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
  EXPECT_TRUE(all["configured"].toBool());
  const QJsonArray ports = all["ports"].toArray();
  ASSERT_EQ(ports.size(), 3);
  const QJsonObject com5 = ports[2].toObject();
  EXPECT_EQ(com5["name"].toString(), "COM5");
  EXPECT_TRUE(com5["connected"].toBool());
  EXPECT_FALSE(com5["devicePresent"].toBool(true));
  EXPECT_TRUE(com5["device"].isNull());
  EXPECT_EQ(com5["camera"].toInt(), 5);
  EXPECT_EQ(com5["table"].toInt(), 2);
  EXPECT_EQ(com5["baud"].toInt(), 4800);

  // Its remarks are --check's lines, one by one: the inventory flags the missing port.
  const Ran checked = Run({"--check"});
  EXPECT_EQ(checked.code, 1);
  QStringList remarks;
  for (const auto& remark : all["remarks"].toArray()) remarks << remark.toString();
  EXPECT_EQ(remarks.join('\n').toStdString() + "\n", checked.out);
  EXPECT_NE(checked.out.find("COM5"), std::string::npos) << checked.out;
}

// A store this account may read but not write (on Windows a program without administrator
// rights): the commands that read work on what is stored, a dry run compares with the stored
// values, and a real import says at once that it may not write, and what cures it; none asks.
TEST_F(Commands, AStoreThatCanBeReadButNotWrittenIsReadAndAnImportSaysWhyItCannotWrite) {
  UseStore(Installation());
  DenyWrite();
  const Ran shown = Run({"--show"});
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out.rfind("COM1: подключён, камера 3", 0), 0u) << shown.out;
  const std::string same = "Windows Registry Editor Version 5.00\n\n" + kSettingsLine + "\"TablesCount\"=dword:00000002\n";
  const Ran dry = Import(same, {"--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, "без изменений\n");
  const std::string before = SerializeRegHive(Stored());
  const Ran real = Import("Windows Registry Editor Version 5.00\n\n" + kSettingsLine + "\"COM2\"=-\n\"Other\"=dword:00000001\n");
  EXPECT_EQ(real.code, 1);
  EXPECT_EQ(real.out, "");
  EXPECT_EQ(real.err.rfind("QorSerialCfg: в ключ настроек HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg записать нельзя: ", 0), 0u)
      << real.err;
#ifdef _WIN32
  EXPECT_NE(real.err.find("нужны права администратора: запустите программу от имени администратора"), std::string::npos)
      << real.err;
#else
  EXPECT_NE(real.err.find("нет права записи"), std::string::npos) << real.err;
  EXPECT_NE(real.err.find("запустите программу от имени учётной записи, которой запись разрешена"), std::string::npos)
      << real.err;
#endif
  EXPECT_EQ(SerializeRegHive(Stored()), before);
}

// A store never saved, where this account may not make the settings key: the refusal alone, no
// change listed that it cannot make.
TEST_F(Commands, AnImportIntoANeverSavedStoreThatMayNotBeMadeSaysOnlyWhy) {
  ClearStore();
  DenyWrite();
  const Ran real = Import("Windows Registry Editor Version 5.00\n\n" + kSettingsLine + "\"TablesCount\"=dword:00000002\n");
  EXPECT_EQ(real.code, 1);
  EXPECT_EQ(real.out, "");
  EXPECT_EQ(real.err.rfind("QorSerialCfg: в ключ настроек HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg записать нельзя: ", 0), 0u)
      << real.err;
  EXPECT_TRUE(real.err.ends_with("; ничего не записано\n")) << real.err;
#ifdef _WIN32
  EXPECT_TRUE(Stored().Find({"Software", "XU", "QOR", "SerialCfg"}) == nullptr) << "nothing was made";
#else
  EXPECT_FALSE(std::filesystem::exists(file())) << "nothing was made";
#endif
}

TEST_F(Commands, AnImportRefusesAFileThatSaysWhatItMayNotAndChangesNothing) {
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  const std::string ok_line = "\"TablesCount\"=dword:00000002\n";  // line 4, and valid
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {header + "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"A\"=dword:1\n",
       "строка 3: ключ HKEY_LOCAL_MACHINE\\Software\\Other - не ключ настроек; файл может менять только "
       "HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg"},
      {header + kSettingsLine + ok_line + "\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg\\Sub]\n",
       "строка 6: ключ HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg\\Sub - не ключ настроек; файл может менять "
       "только HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg"},
      {header + "[-HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n", "строка 3: удаление ключей не допускается"},
      {header + kSettingsLine + "\"TablesCount\"=\"2\"\n", "строка 4: «TablesCount»: TablesCount должно быть числом (dword:)"},
      {header + kSettingsLine + ok_line + "\"table-2\"=hex:" + Hex(Filled(255, 1)) + "\n",
       "строка 5: «table-2»: таблица должна быть значением hex: ровно из 256 байт"},
      {header + kSettingsLine + ok_line + "\"Table-2\"=hex(0):" + Hex(Filled(256, 1)) + "\n",
       "строка 5: «Table-2»: таблица должна быть значением hex: ровно из 256 байт"},
      {header + kSettingsLine + ok_line + "\"COM2\"=hex:" + Hex(Filled(29, 0)) + "\n",
       "строка 5: «COM2»: запись порта должна быть значением hex: ровно из 28 байт"},
      {header + kSettingsLine + ok_line + "\"COM9\"=dword:00000001\n",
       "строка 5: «COM9»: запись порта должна быть значением hex: ровно из 28 байт"},
      {header + kSettingsLine + ok_line + "\"COM2\"=hex:zz\n",
       "строка 5: неверные шестнадцатеричные данные: \"z\" - не шестнадцатеричная цифра"},
      {header + kSettingsLine + ok_line + "\"COM2\"=- extra\n", "строка 5: лишний текст после \"-\""},
      {"COM1=1\n", "строка 1: это не файл реестра: первая строка должна быть \"Windows Registry Editor Version 5.00\" "
                   "или \"REGEDIT4\""},
      // Text that is not what it claims to be, which a conversion would change silently: a lone
      // surrogate (U+DCFF would have become the byte 0xFF), an odd last byte, and a 5.00 file's
      // bytes that are not UTF-8 (a REGEDIT4 file's are Windows-1251).
      {Utf16Le(header + kSettingsLine + ok_line + "\"A") + std::string("\xFF\xDC", 2) + Utf16Le("\"=dword:1\n").substr(2),
       "строка 5: в тексте UTF-16 одиночная половина суррогатной пары (DCFF): такого знака нет; файл испорчен"},
      {Utf16Le(header + kSettingsLine + "\"A") + std::string("\x3D\xD8", 2) + Utf16Le("\"=dword:1\n" + ok_line).substr(2),
       "строка 4: в тексте UTF-16 одиночная половина суррогатной пары (D83D): такого знака нет; файл испорчен"},
      {Utf16Le(header + kSettingsLine + ok_line) + "\x41",
       "строка 5: в файле UTF-16 нечётное число байт: последний байт без пары; файл обрезан или испорчен"},
      {header + kSettingsLine + ok_line + "\"Caf\xE9\"=dword:1\n",
       "строка 5: байт 0xE9 не читается как UTF-8, а файл \"Windows Registry Editor Version 5.00\" должен быть в "
       "UTF-8 или UTF-16LE"},
  };
  for (const auto& c : cases) {
    ClearStore();
    UseStore(Installation());
    const auto before = StoredSettings();
    const Ran ran = Import(c.file);
    EXPECT_EQ(ran.code, 1) << c.file;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, ImportError(c.error));
    EXPECT_EQ(StoredSettings(), before) << "the lines before the fault were applied: " << c.file;
  }
}

// A value name may be as long as the Windows registry takes one, counted as Windows counts it in
// UTF-16 units, a character beyond the Basic Multilingual Plane as two; a longer one is refused,
// to set or to delete, so that every export goes into a Windows registry too.
TEST_F(Commands, AValueNameLongerThanWindowsTakesIsRefused) {
  const auto times = [](const std::string& piece, std::size_t n) {
    std::string text;
    for (std::size_t k = 0; k < n; ++k) text += piece;
    return text;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const struct {
    const char* what;
    std::string line;
    bool taken;
  } cases[] = {
      {"16383 Latin letters", "\"" + times("A", 16383) + "\"=dword:00000001", true},
      {"16384 Latin letters", "\"" + times("A", 16384) + "\"=dword:00000001", false},
      {"16383 Cyrillic letters", "\"" + times("Я", 16383) + "\"=dword:00000001", true},
      {"16383 units, 8191 of them in pairs", "\"" + times(emoji, 8191) + "A\"=dword:00000001", true},
      {"16384 units in pairs", "\"" + times(emoji, 8192) + "\"=dword:00000001", false},
      {"16384 Latin letters deleted", "\"" + times("A", 16384) + "\"=-", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearStore();
    UseStore(Installation());
    const auto before = StoredSettings();
    const Ran ran = Import("Windows Registry Editor Version 5.00\n\n" + kSettingsLine + c.line + "\n");
    if (c.taken) {
      EXPECT_EQ(ran.code, 0) << ran.err.substr(0, 200);
      EXPECT_NE(StoredSettings(), before);
    } else {
      EXPECT_EQ(ran.code, 1);
      EXPECT_EQ(ran.out, "");
      EXPECT_NE(ran.err.find("строка 4: «"), std::string::npos) << ran.err.substr(0, 200);
      EXPECT_NE(ran.err.find("…»: имя значения длиннее 16383 знаков, а длиннее Windows не принимает"), std::string::npos)
          << ran.err.substr(0, 200);
      EXPECT_LT(ran.err.size(), 400u) << "the name is shown whole";
      EXPECT_EQ(StoredSettings(), before);
    }
  }
}

#ifndef _WIN32  // megabytes of values: a matter of the settings, not of the store they are kept in
// What an import takes can be exported and imported again: settings just within the limit go in,
// out and in again; one value more is refused, and so is the export of a key that grew beyond the
// limit by other means, rather than a file that no import would take.
TEST_F(Commands, WhatAnImportTakesCanBeExportedAndImportedAgain) {
  // Values of another program, of one size each: the export grows by the same amount with each.
  const auto value = [] { return RegValue{kRegBinary, Filled(4000, 0x5A)}; };
  const auto name = [](std::size_t k) {
    char text[16];
    std::snprintf(text, sizeof text, "Other-%05zu", k);
    return std::string(text);
  };
  const auto lines = [&](std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t k = from; k < to; ++k) text += "\"" + name(k) + "\"=hex:" + Hex(value().data) + "\n";
    return text;
  };
  UseStore(Installation());
  const std::size_t base = Exported().size();
  ValueList one;
  one.Set(name(0), value());
  const std::size_t each = store::ExportSettingsValues(one).size() - store::ExportSettingsValues(ValueList()).size();
  const std::size_t fit = (store::kMaxSettingsFileSize - base) / each;
  const std::string header = "Windows Registry Editor Version 5.00\n\n" + kSettingsLine;

  Ran ran = Import(header + lines(0, fit));
  ASSERT_EQ(ran.code, 0) << ran.err;
  const std::string exported = Exported();
  EXPECT_LE(exported.size(), store::kMaxSettingsFileSize);
  EXPECT_GT(exported.size() + each, store::kMaxSettingsFileSize);
  ClearStore();
  UseStore(Installation());
  ran = Import(exported);
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(Exported(), exported);

  const auto before = StoredSettings();
  ran = Import(header + lines(fit, fit + 1));
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, ImportError(store::TooLargeToExport(exported.size() + each, true) + "; ничего не записано"));
  // Just past the limit, in bytes: "16.0 МиБ, а больше 16 МиБ" would read as no excess at all.
  EXPECT_EQ(store::TooLargeToExport(exported.size() + each),
            "ключ настроек в файле .reg занял бы " + std::to_string(exported.size() + each) +
                " байт, а импорт берёт не больше 16777216 байт (16 МиБ)");
  EXPECT_EQ(StoredSettings(), before);
  ran = Import(header + lines(fit, fit + 1), {"--dry-run"});
  EXPECT_EQ(ran.code, 1) << "a dry run says what the import would do";
  // Past the limit on the way, but deletions after it bring it back: the import weighs as it
  // reads, and does not refuse what its end makes fit.
  ran = Import(header + lines(fit, fit + 3) + "\"" + name(fit) + "\"=-\n\"" + name(fit + 1) + "\"=-\n\"" + name(0) +
               "\"=-\n", {"--dry-run"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_NE(ran.out.find("значение «" + name(fit + 2) + "»: добавлено\nзначение «" + name(0) + "»: удалено\n"),
            std::string::npos) << ran.out.substr(0, 300);

  ClearStore();
  UseStore(Installation() + lines(0, fit + 1));
  const std::filesystem::path out = dir_ / "out.reg";
  ran = Run({"--export", QString::fromStdString(out.string())});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "QorSerialCfg: " + store::TooLargeToExport(exported.size() + each) + "; экспорт не записан\n");
  EXPECT_FALSE(std::filesystem::exists(out));
}
#endif

TEST_F(Commands, AnImportSetsWhatTheFileNamesDeletesWhatItMarksAndKeepsTheRest) {
  UseStore(Installation() + "\"Other\"=\"another program's\"\n");
  const auto& koi8 = Preset("KOI8-R");
  const std::string patch = Utf16Le("Windows Registry Editor Version 5.00\n\n" + kSettingsLine +
                                   "\"Table-2\"=hex:" + Hex(Bytes(koi8.table.begin(), koi8.table.end())) + "\n"
                                   "\"com2\"=hex:" + Hex(RecordBytes(store::PortRecord{4, 2, 1200, 8, 1, 0, 2})) + "\n"
                                   "\"Other\"=-\n\"Never there\"=-\n\"COM1\"=hex:" +
                                   Hex(RecordBytes(store::PortRecord{2, 1, 19200, 7, 2, 2, 3})) + "\n");
  const std::string changes = "таблица 2: своя → " + std::string(koi8.title) +
                              "\ncom2: нет записи → камера 5, таблица 2, 1200 бод, 8 бит, чётность нечет., стоп-бит 1, "
                              "врезка левый-нижний\nзначение «Other»: удалено\n";
  const auto before = StoredSettings();
  const auto stored_before = [&](const std::string& name) {
    const auto at = std::find_if(before.begin(), before.end(), [&](const auto& entry) { return entry.first == name; });
    return at == before.end() ? std::nullopt : std::optional<RegValue>(at->second);
  };

  const Ran dry = Import(patch, {"--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, changes + "--dry-run: ничего не записано\n");
  EXPECT_EQ(StoredSettings(), before);

  const Ran ran = Import(patch);
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, changes + "настройки записаны\n");
  EXPECT_EQ(StoredSetting("COM1"), stored_before("COM1")) << "a value the file sets as it is changes nothing";
  EXPECT_EQ(StoredSetting("Table-1"), stored_before("Table-1")) << "a value the file does not name stays";
  EXPECT_EQ(StoredSetting("Table-2"), std::optional<RegValue>(RegValue{kRegBinary, Bytes(koi8.table.begin(), koi8.table.end())}));
  EXPECT_EQ(StoredSetting("Other"), std::nullopt);

  // The same file again: nothing to do, and the store is not even rewritten.
#ifndef _WIN32
  const std::string bytes = ReadFile(file());
  const auto time = std::filesystem::last_write_time(file());
#endif
  const auto after = StoredSettings();
  const Ran again = Import(patch);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "без изменений\n");
  EXPECT_EQ(StoredSettings(), after);
#ifndef _WIN32
  EXPECT_EQ(ReadFile(file()), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(file()), time);
#endif
}

// What a file holds is shown, never obeyed by the terminal: a value name carrying an escape
// sequence that retitles the window, a bell and a C1 control read as their codes.
// --exact makes the settings key the file's: what the file lacks is deleted, under the same
// checks, dry run and change lines; then the same file changes nothing. Other keys stay.
TEST_F(Commands, AnExactImportMakesTheKeyWhatTheFileHolds) {
  UseStore(Installation() + "\"Other\"=\"another program's\"\n");
  const auto& cp866 = Preset("CP866").table;
  const std::string reference = "Windows Registry Editor Version 5.00\n\n" + kSettingsLine +
                                "\"TablesCount\"=dword:00000001\n\"Table-1\"=hex:" + Hex(Bytes(cp866.begin(), cp866.end())) +
                                "\n\"COM1\"=hex:" + Hex(RecordBytes(store::PortRecord{2, 1, 19200, 7, 2, 2, 3})) + "\n";
  const auto before = StoredSettings();
  const Ran merged = Import(reference, {"--dry-run"});
  EXPECT_EQ(merged.out, "число таблиц (TablesCount): 2 → 1\n--dry-run: ничего не записано\n")
      << "reg import's merge keeps Table-2 and Other";
  const Ran dry = Import(reference, {"--dry-run", "--exact"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_NE(dry.out.find("значение «Other»: удалено\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("таблица 2: своя → нет"), std::string::npos) << dry.out;
  EXPECT_TRUE(dry.out.ends_with("--dry-run: ничего не записано\n")) << dry.out;
  EXPECT_EQ(StoredSettings(), before);

  const Ran exact = Import(reference, {"--exact"});
  EXPECT_EQ(exact.code, 0) << exact.err;
  EXPECT_TRUE(exact.out.ends_with("настройки записаны\n")) << exact.out;
  std::vector<std::string> names;
  for (const auto& [name, value] : StoredSettings()) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "Table-1", "TablesCount"}));
  EXPECT_EQ(StoredSetting("COM1"), std::optional<RegValue>(RegValue{kRegBinary, RecordBytes(store::PortRecord{2, 1, 19200, 7, 2, 2, 3})}));
  EXPECT_EQ(Import(reference, {"--exact"}).out, "без изменений\n");
  EXPECT_EQ(Run({"--exact"}).err, "--exact - только вместе с --import");
}

TEST_F(Commands, ControlCharactersFromAFileAreShownAsTheirCodes) {
  UseStore(Installation());
  const Ran ran = Import("Windows Registry Editor Version 5.00\n\n" + kSettingsLine +
                         "\"\x1b]0;owned\x07\xc2\x9b" "2J\"=dword:00000001\n");
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "значение «\\x1b]0;owned\\x07\\u009b2J»: добавлено\nнастройки записаны\n");
  // The port list is the store's too: a port name from it is shown the same way.
  ClearStore();
  UseStore("[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"\\\\Device\\\\Serial0\"=\"COM1\x1b[2J\"\n\n" + kSettingsLine +
           "\"TablesCount\"=dword:00000001\n");
  const Ran shown = Run({"--show"});
  EXPECT_EQ(shown.out.rfind("COM1\\x1b[2J: не подключён", 0), 0u) << shown.out;
}

#ifndef _WIN32
// --show keeps apart what differs only in what is not text: port names with different unpaired
// surrogates (from the registry's UTF-16) and a device link's bytes that are no UTF-8. The JSON
// has the surrogates as "\udXXX" and the bytes as the text output shows them.
TEST_F(Commands, ShowKeepsNamesThatDifferOnlyInWhatIsNotTextApart) {
  UseStore("[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
           "\"\\\\Device\\\\Serial0\"=hex(1):43,00,4f,00,4d,00,38,00,00,d8,00,00\n"
           "\"\\\\Device\\\\Serial1\"=hex(1):43,00,4f,00,4d,00,38,00,01,d8,00,00\n"
           "\"\\\\Device\\\\Serial2\"=\"COM1\"\n\n" + kSettingsLine + "\"TablesCount\"=dword:00000001\n");
  std::filesystem::create_directories(dir_ / "dosdevices");
  std::filesystem::create_symlink("/x\xff", dir_ / "dosdevices" / "com1");
  const Ran shown = Run({"--show"});
  EXPECT_NE(shown.out.find("COM8\\xed\\xa0\\x80: не подключён\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("COM8\\xed\\xa0\\x81: не подключён\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("устройства нет: /x\\xff\n"), std::string::npos) << shown.out;
  const Ran json = Run({"--show", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find("\"name\": \"COM8\\ud800\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"name\": \"COM8\\ud801\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"device\": \"/x\\\\xff\""), std::string::npos) << json.out;
}

// What a damaged store holds reaches the terminal as codes in the error of every command that
// reads it, as it does in what they print.
TEST_F(Commands, ADamagedStoresErrorShowsControlCharactersAsTheirCodes) {
  WriteFile(file(), "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Soft\x1b]2;PWNED\x07\\\\x]\n");
  const QStringList commands[] = {{"--show"}, {"--show", "--json"}, {"--check"}, {"--export", "-"}};
  for (const QStringList& args : commands) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const Ran ran = Run(args);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err.find('\x1b'), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("\\x1b]2;PWNED\\x07"), std::string::npos) << ran.err;
  }
  const Ran imported = Import("Windows Registry Editor Version 5.00\n\n" + kSettingsLine + "\"TablesCount\"=dword:00000001\n");
  EXPECT_EQ(imported.code, 1);
  EXPECT_NE(imported.err.find("\\x1b]2;PWNED\\x07"), std::string::npos) << imported.err;
}
#endif

#ifndef _WIN32
// An import file is looked at before it is opened, and anything but a regular file is refused
// unopened (opening a serial device would raise its modem lines): a FIFO, a folder, a device, and
// a file the kernel makes up as it is read, whose size says nothing.
TEST_F(Commands, AnImportFileThatIsNoRegularFileIsRefusedUnopened) {
  const auto fifo = dir_ / "fifo.reg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(dir_ / "folder.reg");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  UseStore(Installation());
  const auto before = StoredSettings();
  const std::filesystem::path files[] = {fifo, dir_ / "folder.reg", "/dev/null", "/proc/self/status",
                                         "/sys/devices/system/cpu/online"};
  for (const auto& file : files) {
    if (!std::filesystem::exists(file)) continue;  // a machine without sysfs
    SCOPED_TRACE(file.string());
    const Ran ran = Run({"--import", QString::fromStdString(file.string())});
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err, "QorSerialCfg: " + file.string() + ": это не обычный файл; ничего не изменено\n");
  }
  EXPECT_EQ(StoredSettings(), before);
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
  ::close(watch);
}
#endif

// "\\.\COM2" names the device, not a port as the port list names it: a value of that name is
// another program's, reported and kept as such, and no port appears for it.
TEST_F(Commands, ADeviceNameIsNoPortRecord) {
  UseStore(Installation());
  const std::string record = Hex(RecordBytes(store::PortRecord{4, 1, 9600, 8, 0, 0, 1}));
  const Ran ran = Import("Windows Registry Editor Version 5.00\n\n" + kSettingsLine + R"("\\\\.\\COM2"=hex:)" + record + "\n");
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "значение «\\\\.\\COM2»: добавлено\nнастройки записаны\n");
  const Ran shown = Run({"--show"});
  EXPECT_NE(shown.out.find("COM2: не подключён"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("\\\\.\\COM2"), std::string::npos) << shown.out;
  const Ran checked = Run({"--check"});
  EXPECT_EQ(checked.out.find("COM2"), std::string::npos) << checked.out;
}

TEST_F(Commands, AnImportThatWouldFailTheChecksOfASaveIsRefusedUnlessForced) {
  const std::string header = "Windows Registry Editor Version 5.00\n\n" + kSettingsLine;
  const struct {
    std::string lines;
    std::string finding;
  } cases[] = {
      {"\"COM2\"=hex:" + Hex(RecordBytes(store::PortRecord{2, 1, 9600, 8, 0, 0, 0})) + "\n",
       "камеру 3 выбрали сразу несколько портов: COM1, COM2"},
      {"\"COM1\"=hex:" + Hex(RecordBytes(store::PortRecord{2, 3, 9600, 8, 0, 0, 0})) + "\n",
       "у порта COM1 выбрана таблица 3, а таблиц всего 2"},
      {"\"TablesCount\"=dword:00000004\n\"Table-3\"=hex:" + Hex(Filled(256, 3)) + "\n",
       "TablesCount = 4, а таблиц нет: Table-4 (вместо них будет таблица по умолчанию)"},
      {"\"TablesCount\"=-\n", "значения TablesCount нет: таблицы и порты не загрузятся"},
  };
  for (const auto& c : cases) {
    for (const bool force : {false, true}) {
      ClearStore();
      UseStore(Installation());
      const auto before = StoredSettings();
      for (const bool dry : {true, false}) {
        QStringList more;
        if (dry) more << "--dry-run";
        if (force) more << "--force";
        const Ran ran = Import(header + c.lines, more);
        EXPECT_EQ(ran.code, force ? 0 : 1) << c.lines << ran.err;
        EXPECT_NE(ran.out.find("\nзамечание: " + c.finding + "\n"), std::string::npos) << ran.out;
        if (!force) {
          EXPECT_EQ(ran.err, ImportError("настройки после импорта не прошли бы проверку перед сохранением; ничего не "
                                         "записано (--force - записать всё равно)"));
        }
        EXPECT_EQ(StoredSettings() == before, dry || !force) << c.lines << (dry ? " --dry-run" : "");
      }
      if (force) {  // taken once, the same file changes nothing, forced or not, and the remark stays
        for (const QStringList& more : {QStringList{"--force"}, QStringList{}}) {
          const Ran again = Import(header + c.lines, more);
          EXPECT_EQ(again.code, 0) << c.lines << again.err;
          EXPECT_EQ(again.out, "без изменений\nзамечание: " + c.finding + "\n") << c.lines;
        }
      }
    }
  }
}

// The store as another program changes it: the first time the settings key is opened again after
// `after` opens, that program stores a value of its own in the key first.
class ChangedMeanwhile : public RegistryBackend {
 public:
  ChangedMeanwhile(RegistryBackend& inner, std::unique_ptr<RegistryBackend> other, int after)
      : inner_(inner), other_(std::move(other)), left_(after) {}
  std::unique_ptr<RegistryKey> OpenKey(const KeyPath& path, bool create, std::string& why) override {
    if (path == KeyPath{"Software", "XU", "QOR", "SerialCfg"} && left_-- == 0) {
      Registry reg(*other_);
      EXPECT_TRUE(reg.OpenKey("\\Software\\XU\\QOR\\SerialCfg", false));
      reg.WriteInteger("Theirs", 7);
      reg.CloseKey();
    }
    return inner_.OpenKey(path, create, why);
  }
  std::optional<std::string> Fingerprint() override { return inner_.Fingerprint(); }
  std::optional<std::string> Damage() override { return inner_.Damage(); }

 private:
  RegistryBackend& inner_;
  std::unique_ptr<RegistryBackend> other_;
  int left_;
};

TEST_F(Commands, AnImportDoesNotWriteOverWhatAnotherProgramStoredMeanwhile) {
  UseStore(Installation());
  const auto before = StoredSettings();
  // The settings are read once for the import, then once more just before it writes.
  ChangedMeanwhile changing(backend(), AnotherBackend(), 1);
  const std::string file = "Windows Registry Editor Version 5.00\n\n" + kSettingsLine + "\"TablesCount\"=dword:00000001\n";
  const store::ImportReport report = store::ImportSettings(changing, file, defaultTableFile(), {});
  EXPECT_EQ(report.outcome, store::ImportReport::kFailed);
  EXPECT_EQ(report.error, "настройки изменила другая программа, пока шёл импорт; ничего не записано, повторите импорт");
  auto theirs = before;
  theirs.emplace_back("Theirs", RegValue{kRegDword, {7, 0, 0, 0}});
  EXPECT_EQ(StoredSettings(), theirs);
}

#ifndef _WIN32
// A program that takes no lock (an editor that saves by rename, a hand edit) replaces the store
// after the import's checks and before its write: the import does not merge onto that file, which
// its checks never saw, and says so; the other program's store stays as it made it. Here the hand
// edit drops table 3 while the import points COM1 at it: merged, each valid alone, the two would
// store a port whose table is gone.
TEST_F(Commands, AnImportDoesNotWriteOntoAStoreReplacedWithoutTheLock) {
  const auto table = [](int k) { return "\"Table-" + std::to_string(k) + "\"=hex:" + Hex(Filled(256, 0x40 + k)) + "\n"; };
  const std::string three_tables = kPortList + kSettingsLine + "\"TablesCount\"=dword:00000003\n" + table(1) + table(2) +
                                   table(3) + "\"COM1\"=hex:" + Hex(RecordBytes(store::PortRecord{0, 1, 9600, 8, 0, 0, 1})) + "\n";
  const std::string hand_edit = "Windows Registry Editor Version 5.00\n\n" + kPortList + kSettingsLine +
                                "\"TablesCount\"=dword:00000002\n" + table(1) + table(2) + "\"COM1\"=hex:" +
                                Hex(RecordBytes(store::PortRecord{0, 1, 9600, 8, 0, 0, 1})) + "\n";
  const std::string import = "Windows Registry Editor Version 5.00\n\n" + kSettingsLine + "\"COM1\"=hex:" +
                           Hex(RecordBytes(store::PortRecord{0, 3, 9600, 8, 0, 0, 1})) + "\n";
  enum class Writer { kNone, kRename, kInPlace };
  struct Round {
    Writer writer;
    int times;
  };
  for (const Round round : {Round{Writer::kNone, 1}, Round{Writer::kRename, 20}, Round{Writer::kInPlace, 5}}) {
    for (int k = 0; k < round.times; ++k) {
      SCOPED_TRACE(static_cast<int>(round.writer) * 100 + k);
      ClearStore();
      UseStore(three_tables);
      FileRegistryOptions options = FileStoreIn(prefix(), dir_.path());
      options.before_write_reads = [&] {
        if (round.writer == Writer::kRename) {
          WriteFile(prefix() / "edited.reg", hand_edit);
          std::filesystem::rename(prefix() / "edited.reg", file());
        } else if (round.writer == Writer::kInPlace) {
          std::ofstream(file(), std::ios::binary | std::ios::trunc) << hand_edit;
        }
      };
      FileRegistryBackend backend(options);
      const store::ImportReport report = store::ImportSettings(backend, import, defaultTableFile(), {});
      if (round.writer == Writer::kNone) {
        EXPECT_EQ(report.outcome, store::ImportReport::kWritten) << report.error;
        continue;
      }
      EXPECT_EQ(report.outcome, store::ImportReport::kFailed);
      EXPECT_EQ(report.error, "настройки изменила другая программа, пока шёл импорт; ничего не записано, повторите импорт");
      EXPECT_EQ(ReadFile(file()), hand_edit);
      const Ran checked = Run({"--check"});
      EXPECT_EQ(checked.code, 0) << checked.out;
    }
  }
}

TEST_F(Commands, AnImportIntoADamagedStoreChangesNothing) {
  WriteFile(file(), "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n\"COM1\"=hex:zz\n");
  const std::string damaged = ReadFile(file());
  const Ran ran = Import("Windows Registry Editor Version 5.00\n\n" + kSettingsLine + "\"TablesCount\"=dword:00000001\n");
  EXPECT_EQ(ran.code, 1);
  const std::string where = "QorSerialCfg: " + file().string() + ":4: ";  // the store is at fault, not the file
  EXPECT_EQ(ran.err.rfind(where, 0), 0u) << ran.err;
  EXPECT_EQ(ReadFile(file()), damaged);
}
#endif

#ifndef _WIN32
// A store locked by another program for longer than the import waits: one reason, said once.
TEST_F(Commands, AnImportIntoALockedStoreSaysWhyOnce) {
  UseStore(Installation());
  const std::string before = ReadFile(file());
  FileRegistryOptions options = FileStoreIn(prefix(), dir_.path());
  options.lock_timeout = std::chrono::milliseconds(50);
  FileRegistryBackend impatient(options);
  const int lock = ::open((file().string() + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  WriteFile(dir_ / "import.reg", "Windows Registry Editor Version 5.00\n\n" + kSettingsLine + "\"TablesCount\"=dword:00000001\n");
  cli::CfgCommand command;
  ASSERT_EQ(cli::ParseCfgCommand({"QorSerialCfg", "--import", QString::fromStdString((dir_ / "import.reg").string()), "--force"},
                                command).kind,
            ParsedOptions::kCommand);
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunCfgCommand(command, impatient, {dir_ / "dev", dir_ / "sys", dir_ / "dosdevices"}, out, err), 1);
  ::close(lock);
  EXPECT_EQ(out.str(), "") << "no change line reads as if written";
  EXPECT_EQ(err.str().rfind("QorSerialCfg: " + file().string() + ".lock: файл настроек заблокирован другой программой", 0), 0u)
      << err.str();
  EXPECT_EQ(err.str().find("ничего не записано"), err.str().rfind("ничего не записано")) << err.str();
  EXPECT_EQ(ReadFile(file()), before);
}
#endif

// A file another program writes while the import reads it (truncated and written anew, in pieces)
// is refused, not taken half.
TEST_F(Commands, AnImportFileThatChangesWhileItIsReadIsRefused) {
  UseStore(Installation());
  const auto before = StoredSettings();
  const std::string first_half = "Windows Registry Editor Version 5.00\n\n" + kSettingsLine + "\"TablesCount\"=dword:00000001\n";
  WriteFile(dir_ / "import.reg", first_half);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::ofstream(dir_ / "import.reg", std::ios::app | std::ios::binary) << "\"COM2\"=hex:" << Hex(RecordBytes(store::PortRecord{0, 1, 9600, 8, 0, 0, 1})) << "\n";
  });
  const Ran ran = Run({"--import", QString::fromStdString((dir_ / "import.reg").string()), "--force"});
  writer.join();
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, ImportError("файл изменился, пока его читали; ничего не изменено"));
  EXPECT_EQ(StoredSettings(), before);

  // Left alone, the same file goes in.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const Ran again = Run({"--import", QString::fromStdString((dir_ / "import.reg").string()), "--force"});
  EXPECT_EQ(again.code, 0) << again.err;
}

// A file that its writer still holds open, pausing however long between its pieces, is not
// taken as finished: the import is refused until the writer closes it.
TEST_F(Commands, AnImportFileStillOpenForWritingIsRefused) {
  UseStore(Installation());
  const auto before = StoredSettings();
  const std::string head = "Windows Registry Editor Version 5.00\n\n" + kSettingsLine + "\"TablesCount\"=dword:00000001\n";
  std::ofstream writer(dir_ / "import.reg", std::ios::binary);
  writer << head << std::flush;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // long past the quiet time
  const QStringList import{"--import", QString::fromStdString((dir_ / "import.reg").string()), "--force"};
  const Ran early = Run(import);
  EXPECT_EQ(early.code, 1);
  EXPECT_EQ(early.err, ImportError("файл ещё открыт для записи другой программой; дождитесь, пока она его допишет; "
                                   "ничего не изменено"));
  EXPECT_EQ(StoredSettings(), before);
  writer << "\"COM2\"=hex:" << Hex(RecordBytes(store::PortRecord{0, 1, 9600, 8, 0, 0, 1})) << "\n";
  writer.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const Ran done = Run(import);
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_NE(done.out.find("COM2: нет записи → камера 1"), std::string::npos) << done.out;
}

TEST_F(Commands, AnExportGoesInAsItCameOutInEveryFormARegistryFileTakes) {
  UseStore(Installation() + "\"Other\"=hex(7):41,00,00,00,00,00\n");
  const std::string reference = Exported();
  // The same settings as a 64-bit regedit names the key, and as UTF-8 and REGEDIT4 texts.
  std::string text = text::Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(reference.data()) + 2, reference.size() - 2);
  std::erase(text, '\r');
  std::string wow = text;
  wow.replace(wow.find("\\Software\\"), 10, "\\SOFTWARE\\WOW6432Node\\");
  std::string regedit4 = text;
  regedit4.replace(0, regedit4.find('\n'), "REGEDIT4");
  regedit4.replace(regedit4.find("hex(7):41,00,00,00,00,00"), 24, "hex(7):41,00,00");  // REGEDIT4 keeps it in ANSI
  for (const std::string& file : {reference, text, "\xEF\xBB\xBF" + text, wow, regedit4}) {
    ClearStore();
    UseStore(kPortList);
    const Ran ran = Import(file);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.out.find("число таблиц (TablesCount): нет → 2\n"), std::string::npos) << ran.out;
    EXPECT_EQ(Exported(), reference) << file.substr(0, 80);
  }
}

// --code-page ranks a file's bytes as detection ranks a line's: certain where the bytes tell the
// page, unsure where they cannot (capitals that CP866, MacCyrillic and MIK share; no byte above
// 0x7F), and no answer for noise, too few bytes or no file.
TEST_F(Commands, CodePageRanksAFilesBytesAsDetectionDoes) {
  std::vector<std::uint8_t> noise(3000);
  std::mt19937 random(7);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  const auto text = [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const struct {
    const char* what;
    std::string bytes;
    int code;
    const char* first;       // the first page, when there is one
    std::vector<std::string> alike;  // the pages that read the bytes alike
    std::string says;        // a part of what it says
  } cases[] = {
      {"a Windows-1251 receipt", text(Encode(VariedReceipt(3, 600), Page("CP1251"))), 0, "CP1251", {}, "1. Windows-1251"},
      {"a KOI8-R receipt", text(Encode(VariedReceipt(4, 300), Page("KOI8-R"))), 0, "KOI8-R", {}, "1. KOI8-R"},
      {"capitals alone", text(Encode("ИТОГО: 1234 ПРОДАЖА\r\nИТОГО: 87 ВОЗВРАТ\r\n", Page("MAC-CYRILLIC"))), 3, "CP866",
       {"MAC-CYRILLIC", "MIK"}, "одинаково читаются и в MacCyrillic, MIK"},
      {"no byte above 0x7F", "TOTAL: 1234 SALE\r\nTOTAL: 87 RETURN\r\n", 3, "CP866", {}, "нет байтов больше 0x7F"},
      {"noise", text(noise), 1, nullptr, {}, "ни в одной кодовой странице они не читаются как текст"},
      {"too few bytes", text(Encode("ИТОГО: 12\r\n", Page("CP866"))), 1, nullptr, {}, "байт 11, а по тексту короче 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "capture.bin", c.bytes);
    const QString file = QString::fromStdString((dir_ / "capture.bin").string());
    const Ran shown = Run({"--code-page", file});
    EXPECT_EQ(shown.code, c.code) << shown.out << shown.err;
    EXPECT_NE((shown.out + shown.err).find(c.says), std::string::npos) << shown.out << shown.err;
    const Ran json = Run({"--code-page", file, "--json"});
    EXPECT_EQ(json.code, c.code);
    if (!c.first) {
      EXPECT_EQ(json.out, "");
      continue;
    }
    const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
    EXPECT_EQ(all["certain"].toBool(), c.code == 0);
    EXPECT_EQ(all["bytes"].toInteger(), static_cast<qint64>(c.bytes.size()));
    const QJsonObject first = all["candidates"].toArray().first().toObject();
    EXPECT_EQ(first["codePage"].toString().toStdString(), c.first);
    EXPECT_GT(first["score"].toDouble(), 0.3);
    std::vector<std::string> alike;
    for (const QJsonValue page : first["pagesAlike"].toArray()) alike.push_back(page.toString().toStdString());
    EXPECT_EQ(alike, c.alike);
    // The sample is a stretch of the bytes as the first page reads them.
    const std::vector<std::uint8_t> sample = Encode(first["sample"].toString().toStdString(), Page(c.first));
    EXPECT_GT(sample.size(), 10u);
    EXPECT_NE(c.bytes.find(text(sample)), std::string::npos);
  }
  const Ran missing = Run({"--code-page", QString::fromStdString((dir_ / "none.bin").string())});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("none.bin: "), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace qor::testing
