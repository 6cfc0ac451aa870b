#include "ui/commands.h"

#include <QCommandLineParser>
#include <cstdio>
#include <filesystem>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/whole_file.h"
#include "store/settings_check.h"
#include "store/settings_export.h"

namespace qor::ui {

const char kCommandsHelp[] =
    "  --export ФАЙЛ   записать ключ настроек в файл .reg, как его экспортирует regedit\n"
    "                  (UTF-16LE); \"-\" - на стандартный вывод\n"
    "  --check         проверить сохранённые настройки, как перед сохранением, и найти\n"
    "                  порты без устройства; по строке на замечание\n"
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
  const QCommandLineOption check(QStringLiteral("check"));
  parser.addOptions({help, version, export_to, check});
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
  if (parser.isSet(export_to) && parser.isSet(check)) return Mistake(QStringLiteral("--export и --check - по одной команде за раз"));
  if (parser.isSet(check)) {
    command.kind = CfgCommand::kCheck;
    return {ParsedOptions::kCommand, {}};
  }
  if (parser.isSet(export_to)) {
    command.kind = CfgCommand::kExport;
    command.file = parser.value(export_to);
    if (command.file.isEmpty()) return Mistake(QStringLiteral("у параметра «--export» пустое имя файла"));
    return {ParsedOptions::kCommand, {}};
  }
  return {};
}

int RunCfgCommand(const CfgCommand& command, RegistryBackend& backend, const SerialPortRoots& roots, std::ostream& out,
                  std::ostream& err) {
  std::string why;
  if (command.kind == CfgCommand::kCheck) {
    const auto findings = store::CheckStoredSettings(backend, "Defchardecode.cfg", roots, why);
    if (!findings) {
      err << "QorSerialCfg: " << why << '\n';
      return 1;
    }
    for (const std::string& line : *findings) out << line << '\n';
    if (findings->empty()) out << "замечаний нет\n";
    return findings->empty() ? 0 : 1;
  }
  if (command.kind != CfgCommand::kExport) return 2;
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
