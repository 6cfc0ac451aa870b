// Both programs' command line, run as a user would start them: --help and --version answer
// without a window, an unknown option is a usage error, and (on Linux) no display is one clear
// line. On Windows their output goes to files as a command prompt's redirection sends it, with
// the system's line ends.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "platform/elevation.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/support/cash_register.h"
#include "tests/support/receipts.h"
#endif

namespace qor::testing {
namespace {

struct Result {
  int code = -1;
  std::string out, err;
};

#ifdef _WIN32
const std::string kLineEnd = "\r\n";

// Starts `program` with `argument`, its standard output and errors sent to files, and waits for it.
Result Launch(const std::string& program, const std::string& argument, const std::string& environment = "") {
  static_cast<void>(environment);  // the tests that set one run on Linux
  TempDir dir;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&](const char* name) {
    return ::CreateFileW((dir / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr);
  };
  const HANDLE out = open("out"), err = open("err");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring line = L"\"" + text::Wide(program) + L"\" " + text::Wide(argument);
  PROCESS_INFORMATION process{};
  Result r;
  if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.path().c_str(), &startup,
                       &process)) {
    DWORD code = 0;
    if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process.hProcess, &code)) {
      r.code = static_cast<int>(code);
    } else {
      ::TerminateProcess(process.hProcess, 255);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << program << " did not start: error " << ::GetLastError();
  }
  ::CloseHandle(out);
  ::CloseHandle(err);
  r.out = ReadFile(dir / "out");
  r.err = ReadFile(dir / "err");
  return r;
}
#else
const std::string kLineEnd = "\n";

// Runs `program` with `argument` through the shell with a clean display environment (no DISPLAY,
// no WAYLAND_DISPLAY, no QT_QPA_PLATFORM, but what `environment` sets) and a prefix of its own.
Result Launch(const std::string& program, const std::string& argument, const std::string& environment = "") {
  TempDir dir;
  const std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QOR_PREFIX=" + dir.path().string() + " " +
                           environment + " " + program + " " + argument + " >" + (dir / "out").string() + " 2>" +
                           (dir / "err").string();
  const int status = std::system(line.c_str());
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(dir / "out");
  r.err = ReadFile(dir / "err");
  return r;
}
#endif

#ifdef _WIN32
// What Explorer, PowerShell's VersionInfo and fleet inventories read of each program, and the
// manifest Windows starts it by: of the packaged programs when QOR_PACKAGED_PROGRAMS names their
// folder (scripts/test-windows.sh), else of the ones built here.
TEST(CommandLine, BothProgramsCarryTheirIdentityAndManifest) {
  const char* packaged = std::getenv("QOR_PACKAGED_PROGRAMS");
  for (std::string program : {QOR_CFG_EXE, QOR_FEEDER_EXE}) {
    const std::string name = std::filesystem::path(program).stem().string();
    if (packaged && *packaged) program = (std::filesystem::path(packaged) / (name + ".exe")).string();
    SCOPED_TRACE(program);
    const std::wstring file = text::Wide(program);

    const Result printed = Launch(program, "--version");
    ASSERT_EQ(printed.out.rfind(name + " ", 0), 0u) << printed.out;
    const std::string version = printed.out.substr(name.size() + 1, printed.out.size() - name.size() - 1 - kLineEnd.size());

    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<std::uint8_t> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, size, info.data()));
    const auto query = [&](const std::wstring& what) -> std::pair<const void*, UINT> {
      void* value = nullptr;
      UINT length = 0;
      if (!::VerQueryValueW(info.data(), what.c_str(), &value, &length)) return {nullptr, 0};
      return {value, length};
    };
    // The string table is the one the Translation entry names: Russian, UTF-16.
    const auto [translation, translation_size] = query(L"\\VarFileInfo\\Translation");
    ASSERT_EQ(translation_size, 4u);
    const auto* language = static_cast<const WORD*>(translation);
    EXPECT_EQ(language[0], 0x0419);
    EXPECT_EQ(language[1], 1200);
    const auto string = [&](const wchar_t* field) {
      const auto [value, length] = query(std::wstring(L"\\StringFileInfo\\041904B0\\") + field);
      return value ? text::Narrow(static_cast<const wchar_t*>(value), length > 0 ? length - 1 : 0) : std::string("(none)");
    };
    EXPECT_EQ(string(L"FileVersion"), version);
    EXPECT_EQ(string(L"ProductVersion"), version);
    EXPECT_EQ(string(L"OriginalFilename"), name + ".exe");
    EXPECT_EQ(string(L"InternalName"), name);
    EXPECT_EQ(string(L"ProductName"), "QorSerialCfg");
    EXPECT_EQ(string(L"CompanyName"), "XU");  // the installer's Manufacturer
    EXPECT_EQ(string(L"FileDescription"), name == "QorSerialCfg" ? "Настройка врезки текста в изображение камер"
                                                                 : "Тестовая отправка файлов в последовательный порт");
    EXPECT_EQ(string(L"LegalCopyright").rfind("© ", 0), 0u) << string(L"LegalCopyright");
    // The numbers Explorer compares: 1.0.0 is 1.0.0.0.
    const auto [fixed, fixed_size] = query(L"\\");
    ASSERT_EQ(fixed_size, sizeof(VS_FIXEDFILEINFO));
    const auto* numbers = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    const std::string dotted = std::to_string(HIWORD(numbers->dwFileVersionMS)) + "." +
                               std::to_string(LOWORD(numbers->dwFileVersionMS)) + "." +
                               std::to_string(HIWORD(numbers->dwFileVersionLS)) + "." +
                               std::to_string(LOWORD(numbers->dwFileVersionLS));
    EXPECT_EQ(dotted.rfind(version + ".", 0), 0u) << dotted;

    // The manifest, resource 1 of type 24.
    const HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(module);
    const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_TRUE(found) << "no manifest";
    const HGLOBAL loaded = ::LoadResource(module, found);
    const std::string manifest(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
    ::FreeLibrary(module);
    for (const char* wanted : {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
                               "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
                               "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // Windows 7
                               ">true</longPathAware>", ">PerMonitorV2</dpiAwareness>"}) {
      EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
    }
  }
}
#endif

// The arguments a relaunch with administrator rights passes on come back as they were: quoted
// only where they must be, backslashes doubled only before a quote. On Windows the system's own
// reader (CommandLineToArgvW) takes each line apart again.
TEST(CommandLine, ARelaunchPassesEveryArgumentOnAsItWas) {
  const struct {
    std::vector<std::u16string> arguments;
    std::u16string line;
  } cases[] = {
      {{}, u""},
      {{u"-style", u"fusion"}, u"-style fusion"},
      {{u""}, u"\"\""},
      {{u"C:\\dir\\"}, u"C:\\dir\\"},
      {{u"C:\\Папка с пробелом\\"}, u"\"C:\\Папка с пробелом\\\\\""},
      {{u"say \"hi\""}, u"\"say \\\"hi\\\"\""},
      {{u"a\\\"b c"}, u"\"a\\\\\\\"b c\""},
      {{u"tab\there", u"x"}, u"\"tab\there\" x"},
  };
  for (const auto& c : cases) {
    const std::u16string line = JoinWindowsArguments(c.arguments);
    EXPECT_EQ(line, c.line) << text::Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(line.data()), line.size() * 2);
#ifdef _WIN32
    int count = 0;
    const std::wstring whole = L"program.exe " + std::wstring(line.begin(), line.end());
    wchar_t** parsed = ::CommandLineToArgvW(whole.c_str(), &count);
    ASSERT_TRUE(parsed);
    std::vector<std::u16string> back;
    for (int i = 1; i < count; ++i) back.emplace_back(reinterpret_cast<const char16_t*>(parsed[i]));
    ::LocalFree(parsed);
    EXPECT_EQ(back, c.arguments);
#endif
  }
}

TEST(CommandLine, BothProgramsAnswerHelpVersionAndMistakesWithoutAWindow) {
  for (const std::string program : {QOR_CFG_EXE, QOR_FEEDER_EXE}) {
    const std::string name = std::filesystem::path(program).stem().string();
    SCOPED_TRACE(name);

    const Result version = Launch(program, "--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, name + " " + QOR_VERSION + kLineEnd);
    EXPECT_EQ(version.err, "");

    const Result help = Launch(program, "--help");
    EXPECT_EQ(help.code, 0);
    const std::string usage = name == "QorSerialCfg" ? "[--export ФАЙЛ | --import ФАЙЛ | --check | --show [--json] | "
                                                       "--detect-line ПОРТ | --code-page ФАЙЛ | --help | --version]"
                                                     : "[параметры] [файл ...]";
    EXPECT_EQ(help.out.rfind("Использование: " + name + " " + usage + kLineEnd, 0), 0u) << help.out;
    // Where the program keeps what it works with.
#ifdef _WIN32
    const std::string where = name == "QorSerialCfg" ? "HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg"
                                                     : "check1.txt ... check6.txt текущей папки.";
#else
    const std::string where = name == "QorSerialCfg" ? "hklm.reg папки $QOR_PREFIX" : "$QOR_PREFIX/dosdevices/com1";
#endif
    EXPECT_NE(help.out.find(where), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    const Result wrong = Launch(program, "--frobnicate");
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.out, "");
    // The mistake and where the help is, not the whole help.
    EXPECT_EQ(wrong.err, name + ": неизвестный параметр «--frobnicate»" + kLineEnd + name + " --help для справки" + kLineEnd);

    if (name == "ComFeeder") {  // its options' values, Cyrillic ones too, reach the message whole
      const Result bad = Launch(program, "--interval скоро");
      EXPECT_EQ(bad.code, 2);
      EXPECT_EQ(bad.out, "");
      EXPECT_EQ(bad.err, "ComFeeder: неверное значение параметра --interval: «скоро»" + kLineEnd +
                             "ComFeeder --help для справки" + kLineEnd);
    }

#ifndef _WIN32  // a Windows session always has its desktop
    const Result headless = Launch(program, "");
    EXPECT_EQ(headless.code, 1);
    EXPECT_EQ(headless.out, "");
    EXPECT_EQ(std::count(headless.err.begin(), headless.err.end(), '\n'), 1) << headless.err;
    EXPECT_NE(headless.err.find("нет графического дисплея"), std::string::npos) << headless.err;

    // A display named but not answering (no server has that number) is told the same way, not
    // by the window system's abort.
    const Result silent = Launch(program, "", "DISPLAY=:59999");
    EXPECT_EQ(silent.code, 1);
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(silent.err, name + ": графический дисплей :59999 не отвечает, окно открыть негде\n");
#endif
  }
}

#ifndef _WIN32
// --help and --version are output like any other: lost on a full disk, a closed standard output
// or past a file size limit, they say so and exit 1 (and SIGXFSZ does not end them).
TEST(CommandLine, HelpAndVersionThatDoNotReachTheirPlaceFail) {
  TempDir dir;
  for (const std::string program : {QOR_CFG_EXE, QOR_FEEDER_EXE}) {
    const std::string name = std::filesystem::path(program).stem().string();
    for (const char* option : {"--help", "--version"}) {
      for (const std::string& to : {std::string(">/dev/full"), std::string(">&-"),
                                    "; ulimit -f 0; exec " + program + " " + option + " >" + (dir / "out").string()}) {
        const std::string command = to[0] == ';' ? to.substr(2) : "exec " + program + " " + option + " " + to;
        SCOPED_TRACE(command);
        const Result r = Launch("bash -c '" + command + "'", "");
        EXPECT_EQ(r.code, 1);  // -1: a signal ended it
        if (to[0] == ';') continue;  // the limit keeps the message out of the error file too
        EXPECT_EQ(r.err.rfind(name + ": стандартный вывод: напечатанное записано не всё", 0), 0u) << r.err;
      }
    }
  }
}

TEST(CommandLine, QorSerialCfgExportsItsSettingsKeyWithoutAWindow) {
  TempDir prefix;
  WriteFile(prefix / "hklm.reg",
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n"
            "\"TablesCount\"=dword:00000001\n");
  const std::string in_prefix = "QOR_PREFIX=" + prefix.path().string();
  const Result out = Launch(QOR_CFG_EXE, "--export -", in_prefix);
  EXPECT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.out.substr(0, 4), std::string("\xFF\xFEW\0", 4));
  const auto file = prefix / "экспорт.reg";
  const Result to_file = Launch(QOR_CFG_EXE, "--export " + file.string(), in_prefix);
  EXPECT_EQ(to_file.code, 0) << to_file.err;
  EXPECT_EQ(ReadFile(file), out.out);

  const struct {
    std::string argument, environment;
    int code;
    std::string err;  // how standard error starts
  } refused[] = {
      {"--export -", "", 1, "QorSerialCfg: настроек на этом компьютере ещё нет"},
      {"--export " + (prefix / "no" / "x.reg").string(), in_prefix, 1, "QorSerialCfg: " + (prefix / "no" / "x.reg").string() + ": "},
      {"--export", in_prefix, 2, "QorSerialCfg: у параметра «--export» нет значения"},
      {"--export - extra", in_prefix, 2, "QorSerialCfg: лишний параметр «extra»"},
  };
  for (const auto& c : refused) {
    const Result r = Launch(QOR_CFG_EXE, c.argument, c.environment);
    EXPECT_EQ(r.code, c.code) << c.argument;
    EXPECT_EQ(r.out, "") << c.argument;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
}

// Output that did not reach its place is a failure, whatever the command: a full disk, a file
// size limit, a closed standard output.
TEST(CommandLine, QorSerialCfgFailsWhenWhatItPrintsIsNotWritten) {
  TempDir prefix;
  std::string many_ports;
  for (int n = 1; n <= 64; ++n) many_ports += "\"\\\\Device\\\\Serial" + std::to_string(n) + "\"=\"COM" + std::to_string(n) + "\"\n";
  WriteFile(prefix / "hklm.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n" +
                                     many_ports + "\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n\"TablesCount\"=dword:00000001\n");
  WriteFile(prefix / "in.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n"
                               "\"TablesCount\"=dword:00000002\n");
  const struct {
    std::string command;  // run by sh, QorSerialCfg as $cfg
    bool changes;         // the store changes all the same
  } cases[] = {
      {"$cfg --show >/dev/full", false},
      {"$cfg --show --json >&-", false},
      {"ulimit -f 1; $cfg --show --json >" + (prefix / "inv.json").string(), false},  // 1 KiB of some 8 KiB
      {"$cfg --check >/dev/full", false},
      {"$cfg --import " + (prefix / "in.reg").string() + " --force >/dev/full", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string before = ReadFile(prefix / "hklm.reg");
    const std::string line = "QOR_PREFIX=" + prefix.path().string() + " cfg=" + QOR_CFG_EXE + " sh -c '" + c.command +
                             "' 2>" + (prefix / "err").string();
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ReadFile(prefix / "err").find("QorSerialCfg: стандартный вывод: напечатанное записано не всё"), std::string::npos)
        << ReadFile(prefix / "err");
    EXPECT_EQ(ReadFile(prefix / "hklm.reg") != before, c.changes);
  }
  // The file may come on standard input (over ssh), with the same limit.
  WriteFile(prefix / "in3.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n"
                                "\"TablesCount\"=dword:00000003\n");
  const std::string piped = "QOR_PREFIX=" + prefix.path().string() + " " + QOR_CFG_EXE + " --import - --dry-run --force <" +
                            (prefix / "in3.reg").string() + " >" + (prefix / "out").string();
  EXPECT_EQ(std::system(piped.c_str()), 0);
  EXPECT_EQ(ReadFile(prefix / "out").rfind("число таблиц (TablesCount): 2 → 3\n", 0), 0u) << ReadFile(prefix / "out");
  const std::string huge = "head -c 17000000 /dev/zero | QOR_PREFIX=" + prefix.path().string() + " " + QOR_CFG_EXE +
                           " --import - 2>" + (prefix / "err").string();
  const int status = std::system(huge.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile(prefix / "err"), "QorSerialCfg: стандартный ввод: файл больше 16 МиБ - это не файл настроек; ничего не изменено\n");

  // With nothing to print, a closed standard output is no failure.
  const std::string quiet = "QOR_PREFIX=" + prefix.path().string() + " " + QOR_CFG_EXE + " --export " +
                            (prefix / "out.reg").string() + " >&-";
  EXPECT_EQ(std::system(quiet.c_str()), 0);
}

TEST(CommandLine, QorSerialCfgChecksWhatIsStoredAndWritesNothing) {
  // COM1 and COM2 send to one camera; COM2's link leads nowhere; COM3 is stored as connected but
  // the machine has no such port.
  TempDir prefix;
  std::filesystem::create_directories(prefix / "dosdevices");
  WriteFile(prefix / "device", "");
  std::filesystem::create_symlink(prefix / "device", prefix / "dosdevices" / "com1");
  std::filesystem::create_symlink(prefix / "gone", prefix / "dosdevices" / "com2");
  const std::string record = "00,00,00,00,01,00,00,00,80,25,00,00,08,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00";
  std::string table;  // the one table that TablesCount counts
  for (int k = 0; k < 256; ++k) table += k ? ",00" : "00";
  const std::string list =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
      "\"\\\\Device\\\\Serial0\"=\"COM1\"\n\"\\\\Device\\\\Serial1\"=\"COM2\"\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n\"TablesCount\"=dword:00000001\n\"Table-1\"=hex:" + table + "\n";
  WriteFile(prefix / "hklm.reg", list + "\"COM1\"=hex:" + record + "\n\"COM2\"=hex:" + record + "\n\"COM3\"=hex:" + record + "\n");
  const std::string before = ReadFile(prefix / "hklm.reg");
  const auto modified = std::filesystem::last_write_time(prefix / "hklm.reg");
  const std::string in_prefix = "QOR_PREFIX=" + prefix.path().string();
  const Result doubtful = Launch(QOR_CFG_EXE, "--check", in_prefix);
  EXPECT_EQ(doubtful.code, 1);
  EXPECT_EQ(doubtful.out, "камеру 1 выбрали сразу несколько портов: COM1, COM2\n"
                          "у порта COM2 нет устройства: порт ведёт на " + (prefix / "gone").string() + ", а его нет\n"
                          "порт COM3 подключён в настройках, а на этой машине его нет\n");
  EXPECT_EQ(doubtful.err, "");
  EXPECT_EQ(ReadFile(prefix / "hklm.reg"), before);
  EXPECT_EQ(std::filesystem::last_write_time(prefix / "hklm.reg"), modified);

  WriteFile(prefix / "hklm.reg", list + "\"COM1\"=hex:" + record + "\n");
  const Result clean = Launch(QOR_CFG_EXE, "--check", in_prefix);
  EXPECT_EQ(clean.code, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.out, "замечаний нет\n");

  const Result missing = Launch(QOR_CFG_EXE, "--check", "");  // an empty prefix: no settings key
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.rfind("QorSerialCfg: настроек на этом компьютере ещё нет", 0), 0u) << missing.err;
}

TEST(CommandLine, DetectLineNamesTheSpeedFramingAndCodePageOfWhatArrives) {
  const struct {
    int baud;
    UartFraming framing;
    const char* page;
  } cases[] = {{9600, {8, 0, 0}, "CP866"}, {1200, {8, 0, 2}, "KOI8-R"}, {115200, {8, 2, 0}, "CP1251"},
               {4800, {7, 2, 0}, "ASCII"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " " + c.page);
    TempDir prefix;
    PtyLine pty(prefix.path());
    const std::string text = Receipt(std::string_view(c.page) != "ASCII", 7, 300);
    CashRegister cash_register(pty, c.baud, c.framing, Encode(text, Page(c.page)));
    const auto started = std::chrono::steady_clock::now();
    const Result r = Launch(QOR_CFG_EXE, "--detect-line COM1 --json", "QOR_PREFIX=" + prefix.path().string());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(r.code, 0) << r.err;
    QJsonParseError error;
    const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
    const QJsonObject first = all["candidates"].toArray().first().toObject();
    EXPECT_EQ(first["baud"].toInt(), c.baud) << r.out;
    EXPECT_EQ(first["dataBits"].toInt(), c.framing.dataBits) << r.out;
    // A pseudo-terminal marks no bad byte: an 8-bit line's parity passes unseen, a 7-bit one's shows.
    EXPECT_EQ(first["parityTold"].toBool(), c.framing.dataBits == 7) << r.out;
    if (c.framing.dataBits == 7) {
      EXPECT_EQ(first["parity"].toString(), "even") << r.out;
    }
    // A text without Cyrillic letters reads alike in every page.
    if (std::string_view(c.page) != "ASCII") {
      EXPECT_EQ(first["codePage"].toString(), c.page) << r.out;
    }
    // What it read is the receipt's text: no character that the receipt does not hold.
    const std::string sample = first["sample"].toString().toStdString();
    for (std::size_t i = 0; i < sample.size();) {
      std::size_t end = i + 1;
      while (end < sample.size() && (static_cast<unsigned char>(sample[end]) & 0xC0) == 0x80) ++end;
      EXPECT_NE(text.find(sample.substr(i, end - i)), std::string::npos) << "\"" << sample.substr(i, end - i) << "\" in " << sample;
      i = end;
    }
    std::printf("%d %s: answered in %.1f s\n", c.baud, c.page, seconds);
  }
}

// Behind a USB adapter that holds what it took over a change of speed and hands it on in one
// piece, unmarked, 30 or 60 ms after it (the pseudo-terminal tells no delay, as such an adapter
// tells none): what comes from before the last change never makes an answer sure, nor drives
// detection off the right speed, also where a speed is tried as a receipt ends.
TEST(CommandLine, DetectLineBehindASlowAdapterIsNeverSureAndWrong) {
  const struct {
    int baud;
    const char* page;
    double latency;
  } cases[] = {{2400, "CP1251", 0.06}, {9600, "CP1251", 0.06}, {57600, "CP866", 0.03}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " " + c.page);
    TempDir prefix;
    PtyLine pty(prefix.path());
    CashRegister cash_register(pty, c.baud, {8, 0, 0}, Encode(Receipt(true, 11, 700), Page(c.page)),
                               TrafficPlan{40, 0.7, 4}, c.latency);  // for 40 s: a receipt every 4 s from 0.7 s
    const Result r = Launch(QOR_CFG_EXE, "--detect-line COM1 --seconds 30 --json", "QOR_PREFIX=" + prefix.path().string());
    const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    const QJsonObject first = all["candidates"].toArray().first().toObject();
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(first["baud"].toInt(), c.baud) << r.out;
    EXPECT_EQ(first["codePage"].toString(), c.page) << r.out;
    EXPECT_LE(all["bursts"].toInt(), 3) << r.out;
  }
}

// One short receipt alone, at a speed too fast to hear it at once the fastest receiver has heard
// it: the likely speed, unsure, and a request for another receipt.
TEST(CommandLine, DetectLineFromOneShortReceiptGivesTheLikelySpeedAndAsksForAnother) {
  TempDir prefix;
  PtyLine pty(prefix.path());
  CashRegister cash_register(pty, 38400, {8, 0, 0}, Encode("Сыр российский 2 x 45.00\r\n", Page("CP866")),
                             TrafficPlan{30, 0.7, 30, 1});  // for 30 s: one receipt at 0.7 s
  const Result r = Launch(QOR_CFG_EXE, "--detect-line COM1 --seconds 4", "QOR_PREFIX=" + prefix.path().string());
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("скорее всего 38400 бод, но чек был слишком коротким"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("распечатайте ещё один чек"), std::string::npos) << r.out;
}

TEST(CommandLine, DetectLineSaysWhenNothingArrivesAndRefusesWhatIsNoPort) {
  TempDir prefix;
  PtyLine pty(prefix.path());
  const Result quiet = Launch(QOR_CFG_EXE, "--detect-line COM1 --seconds 1", "QOR_PREFIX=" + prefix.path().string());
  EXPECT_EQ(quiet.code, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err.rfind("QorSerialCfg: COM1: ждём данных: распечатайте чек на кассе (не дольше 1 с)\n"
                            "QorSerialCfg: COM1: за ", 0), 0u) << quiet.err;
  EXPECT_NE(quiet.err.find("ничего не пришло"), std::string::npos) << quiet.err;
  const Result none = Launch(QOR_CFG_EXE, "--detect-line COM7 --seconds 1", "QOR_PREFIX=" + prefix.path().string());
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "QorSerialCfg: COM7: такого порта нет\n");
  const Result wrong = Launch(QOR_CFG_EXE, "--detect-line LPT1", "QOR_PREFIX=" + prefix.path().string());
  EXPECT_EQ(wrong.code, 2);
}

// A flood (a device writing as fast as the line takes it) neither stretches --seconds nor fills
// memory: the bytes kept per speed are bounded, and so is the time the ranking takes.
TEST(CommandLine, DetectLineOnAFloodEndsInTimeWithinBoundedMemory) {
  TempDir prefix;
  PtyLine pty(prefix.path());
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> sent{0};
  std::thread flood([&] {
    std::mt19937 random(9);
    std::string chunk(65536, '\0');
    while (!stop) {
      for (char& c : chunk) c = static_cast<char>(random());
      if (!pty.Write(chunk)) break;
      sent += chunk.size();
    }
  });
  const auto started = std::chrono::steady_clock::now();
  const Result r = Launch(QOR_CFG_EXE, "--detect-line COM1 --seconds 3", "QOR_PREFIX=" + prefix.path().string());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  stop = true;
  pty.CloseMaster();  // a writer waiting for room gives up
  flood.join();
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  std::printf("flood: %.1f MB sent, answered in %.2f s, peak %ld KiB\n", static_cast<double>(sent) / 1e6, seconds,
              usage.ru_maxrss);
  // A flood: the line kept full, more than the fastest line (115200 baud, 11 520 bytes a second)
  // brings in the time listened. How much more is how fast the program drains what it does not
  // keep, which a sanitizer's build beside other tests does slowly.
  EXPECT_GT(sent.load(), 11520u * 3) << "no flood";
  EXPECT_EQ(r.code, 1) << r.out << r.err;  // random bytes read as no text
  EXPECT_NE(r.err.find("не читаются как текст"), std::string::npos) << r.err;
  // The listens end half a second after the time given at the latest; the ranking comes after
  // them. A sanitizer's unoptimised build takes about as long again for it (0.4 to 0.6 s here,
  // where the release build takes a few milliseconds), and its shadow memory and quarantine come
  // on top (about 100 MB here): the program's own bounds are checked in the build without it.
#ifdef __SANITIZE_ADDRESS__
  EXPECT_LT(seconds, 3 + 0.5 + 1.5);
  EXPECT_LT(usage.ru_maxrss, 256 * 1024);
#else
  EXPECT_LT(seconds, 3 + 0.5 + 0.5);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024);
#endif
}

// However --detect-line ends, the line has the settings it had before: another program's 4800
// baud 7E1 with canonical input and echo, as the test's own descriptor reads them back. Every
// signal that would end it ends the listening; one it was started with ignored (nohup's SIGHUP)
// stays ignored, and another then ends it.
TEST(CommandLine, DetectLineGivesThePortItsSettingsBackHoweverItEnds) {
  const auto same = [](const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
  };
  enum class Ending { kAnswer, kNothing, kSignal, kGone };
  const struct {
    const char* what;
    Ending ending;
    std::string args;
    int code;
    const char* err;  // in standard error
    const char* sent = "";  // signals sent in turn while it listens, for kSignal
    const char* ignored = "";  // ignored by the shell that starts it
  } cases[] = {
      {"an answer", Ending::kAnswer, "--detect-line COM1 --seconds 8", 0, "ждём данных"},
      // The quiet line keeps it waiting while the signal comes or the device goes.
      {"nothing heard", Ending::kNothing, "--detect-line COM1 --seconds 1", 1, "ничего не пришло; параметры порта не изменены"},
      {"SIGTERM", Ending::kSignal, "--detect-line COM1 --seconds 8", 128 + SIGTERM,
       "QorSerialCfg: COM1: прервано; параметры порта восстановлены\n", "TERM"},
      {"SIGQUIT", Ending::kSignal, "--detect-line COM1 --seconds 8", 128 + SIGQUIT,
       "QorSerialCfg: COM1: прервано; параметры порта восстановлены\n", "QUIT"},
      {"SIGUSR1", Ending::kSignal, "--detect-line COM1 --seconds 8", 128 + SIGUSR1, "прервано; параметры порта восстановлены",
       "USR1"},
      {"SIGALRM", Ending::kSignal, "--detect-line COM1 --seconds 8", 128 + SIGALRM, "прервано; параметры порта восстановлены",
       "ALRM"},
      // The real-time signals end a program as well.
      {"SIGRTMIN", Ending::kSignal, "--detect-line COM1 --seconds 8", 128 + SIGRTMIN,
       "прервано; параметры порта восстановлены", "RTMIN"},
      {"SIGRTMIN+16", Ending::kSignal, "--detect-line COM1 --seconds 8", 128 + SIGRTMIN + 16,
       "прервано; параметры порта восстановлены", "RTMIN+16"},
      {"SIGRTMAX", Ending::kSignal, "--detect-line COM1 --seconds 8", 128 + SIGRTMAX,
       "прервано; параметры порта восстановлены", "RTMAX"},
      {"SIGHUP under nohup, then SIGTERM", Ending::kSignal, "--detect-line COM1 --seconds 8", 128 + SIGTERM,
       "прервано; параметры порта восстановлены", "HUP TERM", "HUP"},
      {"the device gone", Ending::kGone, "--detect-line COM1 --seconds 8", 1, "QorSerialCfg: COM1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir prefix;
    PtyLine pty(prefix.path());
    termios before = pty.Settings();
    ::cfsetispeed(&before, B4800);
    ::cfsetospeed(&before, B4800);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB;
    before.c_lflag |= ICANON | ECHO;
    before.c_cc[VMIN] = 3;
    pty.SetSettings(before);
    before = pty.Settings();
    std::optional<CashRegister> cash_register;
    if (c.ending == Ending::kAnswer) {
      cash_register.emplace(pty, 9600, UartFraming{}, Encode(Receipt(true, 11, 400), Page("CP866")));
    }
    const std::string command = "exec " + std::string(QOR_CFG_EXE) + " " + c.args;
    std::thread meanwhile;
    std::string launch = command;
    if (c.ending == Ending::kSignal) {
      // The program is sent the signals while it listens; the shell waits for it and passes on its
      // code. Job control keeps a job's SIGINT and SIGQUIT as they are, where a plain shell would
      // start it with them ignored.
      launch = std::string("set -m; ") + (*c.ignored ? "trap \"\" " + std::string(c.ignored) + "; " : "") + command +
               " & pid=$!; sleep 0.8; for s in " + c.sent + "; do kill -$s $pid; sleep 0.3; done; wait $pid";
    } else if (c.ending == Ending::kGone) {
      meanwhile = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        cash_register.reset();
        pty.CloseMaster();
      });
    }
    const Result r = Launch("bash -c '" + launch + "'", "", "QOR_PREFIX=" + prefix.path().string());
    if (meanwhile.joinable()) meanwhile.join();
    if (c.ending == Ending::kAnswer) {
      EXPECT_TRUE(r.code == 0 || r.code == 3) << r.code << r.err;
      EXPECT_NE(r.out.find("9600 бод"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.code, c.code) << r.err;
    }
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.ending != Ending::kGone) {
      EXPECT_TRUE(same(pty.Settings(), before)) << "the line was left changed";
    }
  }
}
#endif

}  // namespace
}  // namespace qor::testing
