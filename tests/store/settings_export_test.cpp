// The settings key exported as regedit exports it, byte for byte, on the file store and on the
// registry alike; and back through the .reg reader, value for value.
#include "store/settings_export.h"

#include <gtest/gtest.h>

#include "platform/reg_hive.h"
#include "platform/text.h"
#include "tests/store/store_fixture.h"

namespace qor::testing {
namespace {

// The text of an export: UTF-16LE behind its byte-order mark, as UTF-8 with LF.
std::string Text(const std::string& bytes) {
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return "(no byte-order mark)";
  const std::string crlf =
      text::Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
  std::string lf;
  for (std::size_t i = 0; i < crlf.size(); ++i) {
    if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') continue;
    if (crlf[i] == '\n' && (i == 0 || crlf[i - 1] != '\r')) return "(a line end without CR)";
    lf.push_back(crlf[i]);
  }
  return lf;
}

TEST_F(StoreTest, TheSettingsKeyIsExportedAsRegeditExportsIt) {
  // Another program's value in the key goes along; the key above and beside it stay out. The
  // values come in one order, whichever order the store lists them in (as made here on Windows,
  // by name on Wine): TablesCount, the tables, the ports by number, the rest.
  UseStore(
      "[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\Channels]\n\"Count\"=dword:00000010\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n"
      "\"Note\"=\"касса №2\"\n"
      "\"COM10\"=hex:01\n"
      "\"Table-1\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19,1a,1b,1c,1d,"
      "1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f,30,31,32,33\n"
      "\"COM2\"=hex:00,00,00,00,01,00,00,00,80,25,00,00\n"
      "\"TablesCount\"=dword:00000001\n");
  std::string why;
  const auto exported = store::ExportSettingsKey(backend(), why);
  ASSERT_TRUE(exported) << why;
  EXPECT_EQ(Text(*exported),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n"
            "\"TablesCount\"=dword:00000001\n"
            "\"Table-1\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,\\\n"
            "  15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,\\\n"
            "  2e,2f,30,31,32,33\n"
            "\"COM2\"=hex:00,00,00,00,01,00,00,00,80,25,00,00\n"
            "\"COM10\"=hex:01\n"
            "\"Note\"=\"касса №2\"\n"
            "\n");

  // Read back, it is that key with those values and no other.
  RegHive hive;
  RegParseError error;
  ASSERT_TRUE(ParseRegFile(*exported, hive, error)) << error.line << ": " << error.message;
  const RegKey* key = hive.Find({"Software", "XU", "QOR", "SerialCfg"});
  ASSERT_TRUE(key);
  EXPECT_EQ(key->values().entries().size(), 5u);
  EXPECT_EQ(key->values().Find("Note")->data, MakeStringValue("касса №2").data);
  EXPECT_EQ(hive.Find({"Software", "XU", "QOR", "Channels"}), nullptr);
}

// An import weighs its result value by value as it reads the file: each value adds to the export
// exactly what the whole export has of it, whatever its text and however its hex list wraps.
TEST(ExportSize, IsTheEmptyKeysPlusEachValuesOwn) {
  const std::pair<std::string, RegValue> values[] = {
      {"TablesCount", RegValue{kRegDword, {1, 0, 0, 0}}},
      {"Table-1", RegValue{kRegBinary, std::vector<std::uint8_t>(256, 0x41)}},
      {"Пусто", RegValue{kRegBinary, {}}},
      {"text \"quoted\" \\ 😀", MakeStringValue("строка 😀")},
      {"", RegValue{kRegMultiSz, {0x41, 0, 0, 0, 0, 0}}},
      {"hand-edited \xff\xe2\x82(", RegValue{kRegDword, {2, 0, 0, 0}}},  // bytes that are no UTF-8
  };
  ValueList all;
  std::size_t sum = store::ExportSize(all);
  for (const auto& [name, value] : values) {
    SCOPED_TRACE(name);
    ValueList one;
    one.Set(name, value);
    EXPECT_EQ(store::ExportSize(one), store::ExportSize(ValueList()) + store::ExportedValueSize(name, value));
    all.Set(name, value);
    sum += store::ExportedValueSize(name, value);
  }
  EXPECT_EQ(store::ExportSize(all), sum);
}

TEST_F(StoreTest, WithoutASettingsKeyThereIsNothingToExport) {
  UseStore("[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"A\"=dword:00000001\n");
  std::string why;
  EXPECT_FALSE(store::ExportSettingsKey(backend(), why));
  EXPECT_NE(why.find("ключ настроек HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg не открывается"), std::string::npos)
      << why;
}

}  // namespace
}  // namespace qor::testing
