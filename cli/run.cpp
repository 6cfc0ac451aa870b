// Runs a command, and --export, which needs no file of its own; and the end of the standard output.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <span>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/command_parts.h"
#include "platform/program_arguments.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "platform/whole_file.h"
#include "store/settings.h"
#include "store/settings_check.h"
#include "store/settings_export.h"

namespace qor::cli {

const char kNoSettingsYet[] =
    "настроек на этом компьютере ещё нет: QorSerialCfg их не сохранял и ничего не импортировалось";
const char kHowToMakeSettings[] =
    "откройте QorSerialCfg и сохраните настройки или внесите эталонные: QorSerialCfg --import ФАЙЛ";
const char* const kParityNames[3] = {"none", "odd", "even"};

namespace {

// Whether a command has said already that its standard output failed.
bool g_output_failure_told = false;

}  // namespace

int EndStandardOutput(int code, std::ostream& err) {
  if (g_output_failure_told) return 1;
  errno = 0;
  std::cout.flush();  // through the C library's stdout, which it flushes
  bool written = !std::cout.fail();
  int error = written ? 0 : errno;
  if (std::fflush(stdout) != 0) {
    written = false;
    error = errno;
  }
  if (std::ferror(stdout)) written = false;
  // Closing tells of a write the system deferred; an output closed from the start that nothing
  // was printed to is no failure.
  if (std::fclose(stdout) != 0 && written && errno != EBADF) {
    written = false;
    error = errno;
  }
  if (written) return code;
  err << "QorSerialCfg: стандартный вывод: напечатанное записано не всё" << (error ? ": " + SystemReason(error) : std::string())
      << '\n' << std::flush;
  return 1;
}

int RunCfgCommand(const CfgCommand& command, RegistryBackend& store_backend, const SerialPortRoots& roots, std::ostream& out,
                  std::ostream& err) {
  if (command.kind == CfgCommand::kCodePage) return CodePage(command, out, err);  // no settings needed
  if (command.kind == CfgCommand::kImport) return Import(command, store_backend, out, err);
  // The other commands only read: also a store this account may not write.
  store::ReadOnlyStore backend(store_backend);
  std::string why;
  if (command.kind == CfgCommand::kCheck || command.kind == CfgCommand::kExport) {
    bool missing = false;
    if (!store::ReadStoredSettings(backend, why, &missing) && missing) {
      err << "QorSerialCfg: " << kNoSettingsYet << "; " << kHowToMakeSettings << '\n';
      return 1;
    }
  }
  if (command.kind == CfgCommand::kCheck) {
    const auto findings = store::CheckStoredSettings(backend, store::kDefaultTableFile, roots, why);
    if (!findings) {
      err << "QorSerialCfg: " << text::Printable(why) << '\n';
      return 1;
    }
    for (const std::string& line : *findings) out << text::Printable(line) << '\n';
    if (findings->empty()) out << "замечаний нет\n";
    return findings->empty() ? 0 : 1;
  }
  if (command.kind == CfgCommand::kShow) return Show(backend, roots, command.json, out, err);
  if (command.kind == CfgCommand::kDetectLine) return DetectLine(command, roots, out, err);
  if (command.kind != CfgCommand::kExport) return 2;
  const auto bytes = store::ExportSettingsKey(backend, why);
  if (!bytes) {
    err << "QorSerialCfg: " << text::Printable(why) << '\n';
    return 1;
  }
  if (command.file == u"-") {
    std::fflush(stdout);
#ifdef _WIN32
    ::_setmode(::_fileno(stdout), _O_BINARY);  // the bytes as they are, no CR added before LF
#endif
    if (std::fwrite(bytes->data(), 1, bytes->size(), stdout) != bytes->size() || std::fflush(stdout) != 0) {
      err << "QorSerialCfg: стандартный вывод: ошибка записи\n";
      g_output_failure_told = true;
      return 1;
    }
    return 0;
  }
  const std::filesystem::path& file = command.path;
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  if (!WriteWholeFile(file, data, why)) {
    err << "QorSerialCfg: " << PathShown(file) << ": " << text::Printable(why) << '\n';
    return 1;
  }
  return 0;
}

}  // namespace qor::cli
