// The file store: the conformance suite over it, and the promises of the file itself.
#include "platform/file_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/platform/registry_conformance.h"
#include "tests/support/store_files.h"
#include "tests/support/temp_dir.h"

namespace qor::testing {
namespace {

// Adapts the file store to the conformance suite. The fixture owns its folder and its backend, and
// dir_ is declared first, so the folder exists before the backend is built and outlives it. The
// callback below holds this, which is sound because the fixture is made in place by make_unique
// and stays at one address.
class FileFixture : public RegistryFixture {
 public:
  FileFixture() {
    FileRegistryOptions options = FileStoreIn(dir_ / "prefix", dir_.path());
    // The callback reads denied_ at the moment it is called, so DenyWrite() also works on a
    // backend that already exists. The path is ignored: a denial covers whatever the store asks
    // about.
    options.may_write = [this](const std::filesystem::path&) { return !denied_; };
    backend_ = std::make_unique<FileRegistryBackend>(options);
  }
  RegistryBackend& backend() override { return *backend_; }
  void DenyWrite() override { denied_ = true; }

 private:
  TempDir dir_;
  bool denied_ = false;
  std::unique_ptr<FileRegistryBackend> backend_;
};

// The factory makes a fresh fixture with its own folder at each call, so fixtures share no stored
// state. The parameter's name becomes the suffix of the generated test names.
INSTANTIATE_TEST_SUITE_P(FileStore, RegistryConformance,
                         ::testing::Values(RegistryFixtureFactory{
                             "FileStore", [] { return std::make_unique<FileFixture>(); }}),
                         [](const auto& info) { return info.param.name; });

class FileStoreTest : public ::testing::Test {
 protected:
  // Tests start with an existing but empty prefix. The one about a missing folder has to remove it
  // again first.
  FileStoreTest() {
    std::filesystem::create_directories(prefix());
    std::filesystem::create_directories(dir_ / "dev");
  }
  std::filesystem::path prefix() const { return dir_ / "prefix"; }
  std::filesystem::path file() const { return prefix() / "hklm.reg"; }
  // Gives a new backend over the same path at each call, so a test can start from what is on disk
  // and not from an earlier backend's memory.
  FileRegistryBackend Backend() const {
    return FileRegistryBackend(FileStoreIn(prefix(), dir_.path()));
  }
  // Parses the bytes on disk directly, bypassing the backend, so that what was saved is judged
  // apart from how the store reads it. A parse failure is recorded against the test, but the hive
  // is still returned.
  RegHive ParseStored() const {
    RegHive hive;
    RegParseError error;
    EXPECT_TRUE(ParseRegFile(ReadFile(file()), hive, error)) << error.line << ": " << error.message;
    return hive;
  }

  TempDir dir_;
};

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n\n";

TEST_F(FileStoreTest, ADamagedFileIsNeverWrittenAndItsErrorNamesFileAndLine) {
  struct Case {
    const char* what;
    std::string content;
    int line;
  };
  const Case cases[] = {
      {"truncated in a hex list",
       std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n\"Table-1\"=hex:00,01,\\\n", 4},
      {"truncated in a string", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=\"no end", 4},
      {"bad hex", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=dword:1\n\"B\"=hex:0g\n", 5},
      {"wrong header", "Windows Registry Editor Version 9.99\n[HKEY_LOCAL_MACHINE\\Software]\n", 1},
      {"other root", std::string(kHeader) + "[HKEY_CURRENT_USER\\Software]\n", 3},
      {"value before any key", std::string(kHeader) + "\"A\"=dword:00000001\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file(), c.content);
    auto backend = Backend();
    Registry reg(backend);
    EXPECT_FALSE(reg.OpenKey("\\Software", false));
    EXPECT_NE(reg.LastError().find(file().string() + ":" + std::to_string(c.line) + ":"), std::string::npos)
        << reg.LastError();
    // Asking to create must fail as well: a store that took an unreadable file for an empty one
    // would save over everything in it.
    EXPECT_FALSE(reg.OpenKey("\\Software\\XU\\QOR\\SerialCfg", true));
    std::string why;
    // Commit is called directly, with no key open, so the write path has to refuse by itself and
    // not lean on OpenKey having failed.
    EXPECT_FALSE(backend.Commit({"Software"}, {{"A", MakeStringValue("x")}}, why));
    EXPECT_EQ(ReadFile(file()), c.content) << "the damaged file is left byte for byte";
  }
}

TEST_F(FileStoreTest, TypesTheProgramsNeverWriteSurviveALoadAndASaveByteExact) {
  // Covers data that does not fit its type: Odd is a three-byte value of type 4, and OddString has
  // three bytes, which is no whole number of UTF-16 units. Long holds 33 bytes, 23 on the first
  // line and 10 on its continuation.
  const std::string original = std::string(kHeader) +
                               "[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n"
                               "\"Multi\"=hex(7):41,00,00,00,42,00,00,00,00,00\n"
                               "\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n"
                               "\"Expand\"=hex(2):25,00,78,00,25,00,00,00\n"
                               "\"None\"=hex(0):\n"
                               "\"Odd\"=hex(4):01,02,03\n"
                               "\"Unknown\"=hex(1234abcd):ff,00\n"
                               "\"OddString\"=hex(1):41,00,42\n"
                               "@=\"default\"\n"
                               "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
                               "  17,18,19,1a,1b,1c,1d,1e,1f,20\n";
  WriteFile(file(), original);
  RegHive before;
  RegParseError error;
  ASSERT_TRUE(ParseRegFile(original, before, error)) << error.message;

  auto backend = Backend();
  {
    // This test does not call CloseKey(), so the block ends the life of reg before the file is
    // read back.
    Registry reg(backend);
    ASSERT_TRUE(reg.OpenKey("\\Software\\XU\\QOR\\SerialCfg", true));
    reg.WriteInteger("TablesCount", 1);
  }
  const RegHive after = ParseStored();
  const RegKey* vendor_before = before.Find({"Software", "Vendor"});
  const RegKey* vendor_after = after.Find({"Software", "Vendor"});
  ASSERT_TRUE(vendor_after);
  // Equal sizes together with the lookup of each old name show that nothing was lost and nothing
  // was added.
  ASSERT_EQ(vendor_after->values().entries().size(), vendor_before->values().entries().size());
  for (const auto& [name, value] : vendor_before->values().entries()) {
    SCOPED_TRACE(name);
    const RegValue* kept = vendor_after->values().Find(name);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, value);
  }
  // Pins the type numbers themselves, read as hexadecimal. The comparison above would still pass
  // if both parses lost a type in the same way.
  EXPECT_EQ(vendor_before->values().Find("Qword")->type, 0xbu);
  EXPECT_EQ(vendor_before->values().Find("Unknown")->type, 0x1234abcdu);
}

TEST_F(FileStoreTest, NamesAndStringsRoundTripAndCannotSmuggleLines) {
  // Each text serves as a name and as data. Written without escaping, the fifth would end its own
  // name, finish the line and open the key Evil. The empty text, used as a name, is the key's
  // default value.
  const std::string texts[] = {
      "plain",
      "quote \" and backslash \\ and \\\"",
      "line\nbreak\r\nand carriage return\r",
      "] closing bracket [HKEY_LOCAL_MACHINE\\Evil]",
      "x\"=dword:00000001\n[HKEY_LOCAL_MACHINE\\Evil]\n\"y",
      "Кириллица: таблица №1",
      "",
      "trailing backslash \\",
      "tab\tand ; semicolon",
  };
  auto backend = Backend();
  std::string why;
  {
    auto key = backend.OpenKey({"Software", "Names"}, true, why);
    ASSERT_TRUE(key) << why;
    int i = 0;
    for (const auto& t : texts) {
      ASSERT_TRUE(key->SetValue(t, MakeStringValue(t), why));  // the name and the data
      ASSERT_TRUE(key->SetValue("data" + std::to_string(i++), MakeStringValue(t), why));
    }
    ASSERT_TRUE(key->Close(why)) << why;
  }
  const RegHive stored = ParseStored();
  EXPECT_EQ(stored.Find({"Evil"}), nullptr) << "no name may open a key of its own";
  const RegKey* names = stored.Find({"Software", "Names"});
  ASSERT_TRUE(names);
  // Nine texts, each stored under itself and under a numbered name, make 18 values. A smaller
  // count would mean that two names had collapsed into one.
  EXPECT_EQ(names->values().entries().size(), 2 * std::size(texts));
  Registry reg(backend);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Names", false));
  std::vector<std::string> listed;
  reg.GetValueNames(listed);
  int i = 0;
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    // Values are listed in the order they were set, so text i is at 2 * i and its numbered partner
    // follows it. The index advances in the last check of the loop, which therefore has to stay
    // last.
    EXPECT_EQ(listed[2 * i], t);
    EXPECT_EQ(reg.ReadString(t), t);
    EXPECT_EQ(reg.ReadString("data" + std::to_string(i++)), t);
  }
}

TEST_F(FileStoreTest, ReadsWhatRegeditExports) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // "Порт" in UTF-16LE and in Windows-1251.
  const std::u16string utf16_text =
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\X]\r\n\"Name\"=\"Порт\"\r\n"
      u"\"Bin\"=hex:01,02\r\n";
  std::string utf16("\xFF\xFE", 2);
  for (char16_t ch : utf16_text) {
    // Low byte first: the letter U+041F becomes 1F 04.
    utf16.push_back(static_cast<char>(ch & 0xFF));
    utf16.push_back(static_cast<char>(ch >> 8));
  }
  const Case cases[] = {
      {"UTF-16LE with byte-order mark", utf16},
      {"REGEDIT4 in Windows-1251",
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\X]\r\n\"Name\"=\"\xCF\xEE\xF0\xF2\"\r\n\"Bin\"=hex:01,02\r\n"},
      {"UTF-8 with byte-order mark",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\X]\n\"Name\"=\"Порт\"\n"
       "\"Bin\"=hex:01,\\\n  02\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file(), c.bytes);
    auto backend = Backend();
    Registry reg(backend);
    // The path is in lower case while the files spell it Software\X, so this also checks that key
    // lookup ignores case.
    ASSERT_TRUE(reg.OpenKey("\\software\\x", false)) << reg.LastError();
    EXPECT_EQ(reg.ReadString("Name"), "Порт");
    std::uint8_t bin[4] = {};
    // The buffer is larger than the value; the result is the number of bytes the value has, not
    // the size of the buffer.
    EXPECT_EQ(reg.ReadBinaryData("Bin", bin, 4), 2);
    EXPECT_EQ(bin[1], 2);
  }
}

TEST_F(FileStoreTest, ReplacesTheFileWholeAndKeepsItsMode) {
  // The mode is then set by hand, so it does not depend on the umask. A replacement file that
  // merely kept its own creation mode would show up as a difference.
  WriteFile(file(), std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software]\n");
  ::chmod(file().c_str(), 0640);
  auto backend = Backend();
  {
    Registry reg(backend);
    ASSERT_TRUE(reg.OpenKey("\\Software\\XU\\QOR\\SerialCfg", true));
    reg.WriteInteger("TablesCount", 1);
    reg.CloseKey();
  }
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  for (const auto& entry : std::filesystem::directory_iterator(prefix())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  const std::string text = ReadFile(file());
  // rfind with position 0 matches at the very start or not at all, so this is a test for a prefix.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n\"TablesCount\"=dword:00000001\n"),
            std::string::npos)
      << text;
}

TEST_F(FileStoreTest, FirstWriteCreatesThePrefixFolder) {
  std::filesystem::remove_all(prefix());
  auto backend = Backend();
  Registry reg(backend);
  // The failed open must leave reg usable, since the same object creates the key next. No value is
  // written: creating the key is enough to produce the file.
  EXPECT_FALSE(reg.OpenKey("\\Software\\XU\\QOR\\SerialCfg", false));
  ASSERT_TRUE(reg.OpenKey("\\Software\\XU\\QOR\\SerialCfg", true)) << reg.LastError();
  reg.CloseKey();
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(FileStoreTest, AHugeFileIsRefusedWithAClearError) {
  // Filled by hand so that the limit is small. The text written below is well formed and over 2000
  // bytes long, so its size is the reason for the refusal.
  FileRegistryOptions options;
  options.prefix = prefix();
  options.max_file_size = 1024;
  FileRegistryBackend backend(options);
  WriteFile(file(), std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=\"" + std::string(2000, 'x') + "\"\n");
  Registry reg(backend);
  EXPECT_FALSE(reg.OpenKey("\\Software", false));
  EXPECT_NE(reg.LastError().find("слишком велик"), std::string::npos) << reg.LastError();
}

TEST_F(FileStoreTest, TheSerialPortKeyIsMadeFromTheDevicesAndNeverSaved) {
  const auto dev = dir_ / "dev";
  WriteFile(dev / "ttyS0", "");
  WriteFile(dev / "ttyUSB0", "");
  std::filesystem::create_directories(prefix() / "dosdevices");
  // The link's target is not created; the name com1 alone has to reserve the port.
  std::filesystem::create_symlink(dir_ / "pty-7", prefix() / "dosdevices" / "com1");
  auto backend = Backend();
  Registry reg(backend);
  ASSERT_TRUE(reg.OpenKey("\\Hardware\\DEVICEMAP\\SERIALCOMM", false)) << reg.LastError();
  std::vector<std::string> names;
  reg.GetValueNames(names);
  // One link and two device files give three entries. The value names count from 0 and the ports
  // from 1, so the first is COM1 and the last COM3.
  ASSERT_EQ(names, (std::vector<std::string>{"\\Device\\Serial0", "\\Device\\Serial1", "\\Device\\Serial2"}));
  EXPECT_EQ(reg.ReadString(names[0]), "COM1");
  EXPECT_EQ(reg.ReadString(names[2]), "COM3");
  EXPECT_THROW(reg.WriteInteger("X", 1), ERegistryException);
  ASSERT_TRUE(reg.OpenKey("\\Software\\XU\\QOR\\SerialCfg", true));
  reg.WriteInteger("TablesCount", 1);
  reg.CloseKey();
  EXPECT_EQ(ParseStored().Find({"Hardware"}), nullptr) << "the volatile key is not written to the file";

  // Where the file holds the key, the file wins.
  WriteFile(file(), std::string(kHeader) +
                        "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"\\\\Device\\\\Serial9\"=\"COM7\"\n");
  // The same backend is used after the file changed under it, so opening a key has to look at the
  // file again. The names vector still holds three entries here and must be replaced, not appended
  // to.
  ASSERT_TRUE(reg.OpenKey("\\Hardware\\DEVICEMAP\\SERIALCOMM", false));
  reg.GetValueNames(names);
  ASSERT_EQ(names, std::vector<std::string>{"\\Device\\Serial9"});
  EXPECT_EQ(reg.ReadString(names[0]), "COM7");
}

}  // namespace
}  // namespace qor::testing
