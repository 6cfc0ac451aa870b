// How QorSerialCfg's command line is read, and what --help says of the commands.
#include <QCommandLineParser>

#include "cli/commands.h"
#include "platform/program_arguments.h"
#include "platform/serial.h"

namespace qor::cli {

const char kCommandsHelp[] =
    "  --export ФАЙЛ    записать ключ настроек в файл .reg, как его экспортирует regedit\n"
    "                   (UTF-16LE); \"-\" - на стандартный вывод\n"
    "  --import ФАЙЛ [--dry-run] [--force] [--exact]\n"
    "                   внести в ключ настроек значения из файла .reg (UTF-16LE или UTF-8),\n"
    "                   как reg import; \"имя\"=- удаляет значение. Если проверка перед\n"
    "                   сохранением что-то находит, импорт не выполняется (--force - всё\n"
    "                   равно). --dry-run - показать изменения и ничего не записывать;\n"
    "                   --exact - сделать ключ в точности таким, как в файле (значения,\n"
    "                   которых в файле нет, удаляются); \"-\" - прочитать файл со\n"
    "                   стандартного ввода\n"
    "  --check          проверить сохранённые настройки, как перед сохранением, и найти\n"
    "                   порты без устройства; по строке на замечание\n"
    "  --show [--json]  показать порты и таблицы; с --json - одним объектом JSON\n"
    "  --detect-line ПОРТ [--seconds N] [--json]\n"
    "                   определить по приходящим данным скорость, формат и кодовую\n"
    "                   страницу линии (слушать не дольше N секунд, по умолчанию 10);\n"
    "                   в порт ничего не пишется\n"
    "  --code-page ФАЙЛ [--json]\n"
    "                   определить кодовую страницу текста в файле (запись монитора порта,\n"
    "                   сохранённый чек), как её определяет --detect-line; \"-\" - прочитать\n"
    "                   стандартный ввод\n"
    "Коды выхода: 0 - готово, 1 - отказ или ошибка (об этом сказано на стандартном\n"
    "выводе ошибок), 2 - ошибка в параметрах; у --detect-line и --code-page ещё\n"
    "3 - уверенность низкая; у --detect-line 128+N - прервано сигналом N (параметры\n"
    "порта восстановлены).\n";

namespace {

// Callers return this at once, so the user is told of the first mistake found and of no other.
ParsedOptions Mistake(const QString& what) { return {ParsedOptions::kError, what.toStdString()}; }

// The file `command.file` names, or a usage error for a name no file can have: never another name.
std::optional<ParsedOptions> TakePath(CfgCommand& command, const char* option) {
  // "-" names a standard stream: command.path is left unset, and those who run the command test
  // command.file again before they use the path.
  if (command.file == u"-") return std::nullopt;
  const auto path = PathOf(command.file);
  if (!path) return Mistake(QStringLiteral("у параметра «--%1» имя файла, которого не может быть").arg(QLatin1String(option)));
  command.path = *path;
  // The result is inverted from the usual: nothing means the name was taken, a value is the
  // mistake to return.
  return std::nullopt;
}

}  // namespace

ParsedOptions ParseCfgCommand(const QStringList& arguments, CfgCommand& command) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{"h", "help"}), version(QStringLiteral("version"));
  const QCommandLineOption export_to(QStringLiteral("export"), {}, QStringLiteral("file"));
  const QCommandLineOption import_from(QStringLiteral("import"), {}, QStringLiteral("file"));
  const QCommandLineOption dry_run(QStringLiteral("dry-run")), force(QStringLiteral("force")),
      exact(QStringLiteral("exact"));
  const QCommandLineOption check(QStringLiteral("check"));
  const QCommandLineOption show(QStringLiteral("show")), json(QStringLiteral("json"));
  const QCommandLineOption detect(QStringLiteral("detect-line"), {}, QStringLiteral("port"));
  const QCommandLineOption seconds(QStringLiteral("seconds"), {}, QStringLiteral("n"));
  const QCommandLineOption code_page(QStringLiteral("code-page"), {}, QStringLiteral("file"));
  parser.addOptions({help, version, export_to, import_from, dry_run, force, exact, check, show, json, detect, seconds, code_page});
  if (!parser.parse(arguments)) return ParserMistake(parser, arguments);
  if (auto repeated = RepeatedOption(parser, {&help, &version, &export_to, &import_from, &dry_run, &force, &exact, &check,
                                              &show, &json, &detect, &seconds, &code_page})) {
    return *repeated;
  }
  if (parser.isSet(help)) return {ParsedOptions::kHelp, {}};
  if (parser.isSet(version)) return {ParsedOptions::kVersion, {}};
  if (!parser.positionalArguments().isEmpty()) {
    return Mistake(QStringLiteral("лишний параметр «%1»").arg(ArgumentShown(parser.positionalArguments().front())));
  }
  if (parser.isSet(export_to) + parser.isSet(import_from) + parser.isSet(check) + parser.isSet(show) +
          parser.isSet(detect) + parser.isSet(code_page) >
      1) {
    return Mistake(
        QStringLiteral("команды --export, --import, --check, --show, --detect-line и --code-page - по одной за раз"));
  }
  if (parser.isSet(json) && !parser.isSet(show) && !parser.isSet(detect) && !parser.isSet(code_page)) {
    return Mistake(QStringLiteral("--json - только вместе с --show, --detect-line или --code-page"));
  }
  if (parser.isSet(seconds) && !parser.isSet(detect)) {
    return Mistake(QStringLiteral("--seconds - только вместе с --detect-line"));
  }
  if (parser.isSet(detect)) {
    command.kind = CfgCommand::kDetectLine;
    command.port = parser.value(detect);
    command.json = parser.isSet(json);
    if (!ComNumber(command.port.toStdString())) {
      return Mistake(QStringLiteral("«%1» - не имя COM-порта (COM1, COM2, ...)").arg(ArgumentShown(command.port)));
    }
    if (parser.isSet(seconds)) {
      bool ok = false;
      command.seconds = parser.value(seconds).toDouble(&ok);
      if (!ok || !(command.seconds >= 1 && command.seconds <= 600)) {
        return Mistake(QStringLiteral("--seconds: нужно число секунд от 1 до 600, а не «%1»").arg(ArgumentShown(parser.value(seconds))));
      }
    }
    return {ParsedOptions::kCommand, {}};
  }
  if (parser.isSet(code_page)) {
    for (const QCommandLineOption* option : {&dry_run, &force, &exact}) {
      if (parser.isSet(*option)) return Mistake(QStringLiteral("--%1 - только вместе с --import").arg(option->names().front()));
    }
    command.kind = CfgCommand::kCodePage;
    command.file = parser.value(code_page);
    command.json = parser.isSet(json);
    if (command.file.isEmpty()) return Mistake(QStringLiteral("у параметра «--code-page» пустое имя файла"));
    if (auto mistake = TakePath(command, "code-page")) return *mistake;
    return {ParsedOptions::kCommand, {}};
  }
  for (const QCommandLineOption* option : {&dry_run, &force, &exact}) {
    if (parser.isSet(*option) && !parser.isSet(import_from)) {
      return Mistake(QStringLiteral("--%1 - только вместе с --import").arg(option->names().front()));
    }
  }
  if (parser.isSet(import_from)) {
    command.kind = CfgCommand::kImport;
    command.file = parser.value(import_from);
    command.dryRun = parser.isSet(dry_run);
    command.force = parser.isSet(force);
    command.exact = parser.isSet(exact);
    if (command.file.isEmpty()) return Mistake(QStringLiteral("у параметра «--import» пустое имя файла"));
    if (auto mistake = TakePath(command, "import")) return *mistake;
    return {ParsedOptions::kCommand, {}};
  }
  if (parser.isSet(show)) {
    command.kind = CfgCommand::kShow;
    command.json = parser.isSet(json);
    return {ParsedOptions::kCommand, {}};
  }
  if (parser.isSet(check)) {
    command.kind = CfgCommand::kCheck;
    return {ParsedOptions::kCommand, {}};
  }
  if (parser.isSet(export_to)) {
    command.kind = CfgCommand::kExport;
    command.file = parser.value(export_to);
    if (command.file.isEmpty()) return Mistake(QStringLiteral("у параметра «--export» пустое имя файла"));
    if (auto mistake = TakePath(command, "export")) return *mistake;
    return {ParsedOptions::kCommand, {}};
  }
  return {};
}

}  // namespace qor::cli
