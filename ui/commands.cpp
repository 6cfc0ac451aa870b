#include "ui/commands.h"

#include <QCommandLineParser>
#include <cstdio>
#include <filesystem>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/whole_file.h"
#include "store/settings_export.h"

namespace qor::ui {

const char kCommandsHelp[] =
    "  --export ФАЙЛ   записать ключ настроек в файл .reg, как его экспортирует regedit\n"
    "                  (UTF-16LE); \"-\" - на стандартный вывод\n"
    "Коды выхода: 0 - готово, 1 - отказ или ошибка (настройки не изменены),\n"
    "2 - ошибка в параметрах.\n";

namespace {

ParsedOptions Mistake(const QString& what) { return {ParsedOptions::kError, what.toStdString()}; }

}  // namespace

ParsedOptions ParseCfgCommand(const QStringList& arguments, CfgCommand& command) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{"h", "help"}), version(QStringLiteral("version"));
  const QCommandLineOption export_to(QStringLiteral("export"), {}, QStringLiteral("file"));
  parser.addOptions({help, version, export_to});
  if (!parser.parse(arguments)) {
    if (!parser.unknownOptionNames().isEmpty()) {
      const QString name = parser.unknownOptionNames().front();
      return Mistake(QStringLiteral("неизвестный параметр «%1%2»").arg(name.size() > 1 ? "--" : "-", name));
    }
    return Mistake(QStringLiteral("у параметра «%1» нет значения").arg(arguments.back()));
  }
  if (parser.isSet(help)) return {ParsedOptions::kHelp, {}};
  if (parser.isSet(version)) return {ParsedOptions::kVersion, {}};
  if (!parser.positionalArguments().isEmpty()) {
    return Mistake(QStringLiteral("лишний параметр «%1»").arg(parser.positionalArguments().front()));
  }
  if (parser.isSet(export_to)) {
    command.kind = CfgCommand::kExport;
    command.file = parser.value(export_to);
    if (command.file.isEmpty()) return Mistake(QStringLiteral("у параметра «--export» пустое имя файла"));
    return {ParsedOptions::kCommand, {}};
  }
  return {};
}

int RunCfgCommand(const CfgCommand& command, RegistryBackend& backend, std::ostream& out, std::ostream& err) {
  static_cast<void>(out);
  if (command.kind != CfgCommand::kExport) return 2;
  std::string why;
  const auto bytes = store::ExportSettingsKey(backend, why);
  if (!bytes) {
    err << "QorSerialCfg: " << why << '\n';
    return 1;
  }
  if (command.file == u"-") {
    std::fflush(stdout);
#ifdef _WIN32
    ::_setmode(::_fileno(stdout), _O_BINARY);  // the bytes as they are, no CR added before LF
#endif
    if (std::fwrite(bytes->data(), 1, bytes->size(), stdout) != bytes->size() || std::fflush(stdout) != 0) {
      err << "QorSerialCfg: стандартный вывод: ошибка записи\n";
      return 1;
    }
    return 0;
  }
  const std::filesystem::path file(command.file.toStdU16String());
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  if (!WriteWholeFile(file, data, why)) {
    err << "QorSerialCfg: " << command.file.toStdString() << ": " << why << '\n';
    return 1;
  }
  return 0;
}

}  // namespace qor::ui
