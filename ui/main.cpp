// QorSerialCfg: the configurator of the serial-text overlay. Once its window is up, the exit code
// is 0 always; --help, --version, a usage error (2) and a missing display (1) end it before. A
// command (--export, --import, --check, --show, --detect-line, --code-page) runs without a window and gives
// its own exit code.
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/commands.h"
#include "platform/command_line.h"
#include "platform/elevation.h"
#include "platform/gui_start.h"
#ifdef _WIN32
#include "platform/win32_registry.h"
#else
#include "platform/file_registry.h"
#include "platform/prefix.h"
#endif
#include "platform/program_arguments.h"
#include "ui/application.h"
#include "ui/program.h"

namespace {

// The machine's settings store and where its serial devices are: the registry and the system's COM
// ports on Windows; on Linux the machine folder's hklm.reg and devices.
struct MachineStore {
#ifdef _WIN32
  qor::Win32RegistryBackend backend;
  qor::SerialPortRoots roots() const { return {}; }
#else
  std::filesystem::path prefix = qor::MachinePrefix();
  qor::FileRegistryBackend backend{Options(prefix)};
  qor::SerialPortRoots roots() const { return qor::RootsInPrefix(prefix); }

  static qor::FileRegistryOptions Options(const std::filesystem::path& prefix) {
    qor::FileRegistryOptions options;
    options.prefix = prefix;
    return options;
  }
#endif
};

}  // namespace

int main(int argc, char** argv) {
  qor::ProgramInfo info{
      "QorSerialCfg", QOR_VERSION,
      "Настройка врезки текста, приходящего по последовательным портам, в изображение камер.\n"
#ifdef _WIN32
      "Настройки хранятся в реестре, в ключе HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg;\n"
      "таблица по умолчанию - Defchardecode.cfg текущей папки."};
#else
      "Настройки хранятся в файле hklm.reg папки $QOR_PREFIX (если переменная не задана,\n"
      "в ${XDG_DATA_HOME:-~/.local/share}/qor); таблица по умолчанию - Defchardecode.cfg текущей папки."};
#endif
  info.usage =
      "[--export ФАЙЛ | --import ФАЙЛ | --check | --show [--json] | --detect-line ПОРТ | --code-page ФАЙЛ | --help | --version]";
  info.options = qor::cli::kCommandsHelp;
  qor::cli::CfgCommand command;
  const auto parse = [&command](int count, const char* const* values) {
    return qor::cli::ParseCfgCommand(qor::ProgramArguments(count, values), command);
  };
  if (const auto exit_code = qor::HandleCommandLine(argc, argv, info, std::cout, std::cerr, parse)) return *exit_code;
  if (command.kind != qor::cli::CfgCommand::kNone) {
    MachineStore store;  // no window and no display: the store alone
    return qor::cli::EndStandardOutput(qor::cli::RunCfgCommand(command, store.backend, store.roots(), std::cout, std::cerr),
                                      std::cerr);
  }
  // As the program got them, before the application object takes Qt's own out.
  QStringList arguments = qor::ProgramArguments(argc, argv);
  if (!arguments.isEmpty()) arguments.removeFirst();
  std::optional<qor::GuiStart> start(std::in_place, "QorSerialCfg");
  qor::ui::QorApplication app(argc, argv);
  start.reset();
  app.setApplicationName("QorSerialCfg");
  app.setTitle("QorSerialCfg");
  try {
    MachineStore store;
#ifdef _WIN32
    qor::ui::Program program(store.backend);
#else
    qor::ui::Program program(store.backend, store.roots());
#endif
    // Where the settings may only be read, the window offers to start again with administrator
    // rights (Windows), with the arguments it was started with; not where it has them already, and
    // the key's own rights deny the write.
    if (!qor::ProcessIsElevated()) program.MainForm->SetRelaunch(qor::SystemLauncher(), arguments);
    program.MainForm->show();
    app.exec();
  } catch (const std::exception& e) {
    app.ShowException(QString::fromStdString(e.what()));
  } catch (...) {
    app.ShowException(QString());
  }
  return 0;
}
