/*
 * Carries out the configurator's commands without a window and turns each outcome into an exit
 * code. ParseCfgCommand fills a CfgCommand and refuses options that do not go together;
 * RunCfgCommand then gives an import the store itself and the other commands a read-only wrapper
 * of it. Answers go to `out`, refusals and progress to `err`. EndStandardOutput must come after
 * all printing, since it closes stdout and may replace the command's code by a failure. Two
 * globals link distant parts: g_output_failure_told joins the export to EndStandardOutput, and
 * g_stop_signal joins the signal handler to the listening in DetectLine.
 */
#include "ui/commands.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/program_arguments.h"
#include "platform/whole_file.h"
#include "platform/serial.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "store/code_pages.h"
#include "store/line_detect.h"
#include "ui/legible_text.h"
#include "store/labels.h"
#include "store/port_tree.h"
#include "store/settings.h"
#include "store/settings_check.h"
#include "store/settings_export.h"
#include "store/settings_import.h"
#include "store/recode_table.h"

namespace qor::ui {

// The exit codes listed at the end are those the functions below return, so a change to either has
// to be made in both.
const char kCommandsHelp[] =
    "  --export ФАЙЛ    записать ключ настроек в файл .reg, как его экспортирует regedit\n"
    "                   (UTF-16LE); \"-\" - на стандартный вывод\n"
    "  --import ФАЙЛ [--dry-run] [--force]\n"
    "                   внести в ключ настроек значения из файла .reg (UTF-16LE или UTF-8),\n"
    "                   как reg import; \"имя\"=- удаляет значение. Если проверка перед\n"
    "                   сохранением что-то находит, импорт не выполняется (--force - всё\n"
    "                   равно). --dry-run - показать изменения и ничего не записывать;\n"
    "                   \"-\" - прочитать файл со стандартного ввода\n"
    "  --check          проверить сохранённые настройки, как перед сохранением, и найти\n"
    "                   порты без устройства; по строке на замечание\n"
    "  --show [--json]  показать порты и таблицы; с --json - одним объектом JSON\n"
    "  --detect-line ПОРТ [--seconds N] [--json]\n"
    "                   определить по приходящим данным скорость, формат и кодовую\n"
    "                   страницу линии (слушать не дольше N секунд, по умолчанию 10);\n"
    "                   в порт ничего не пишется\n"
    "Коды выхода: 0 - готово, 1 - отказ или ошибка (об этом сказано на стандартном\n"
    "выводе ошибок), 2 - ошибка в параметрах; у --detect-line ещё 3 - уверенность\n"
    "низкая, 128+N - прервано сигналом N (параметры порта восстановлены).\n";

namespace {

ParsedOptions Mistake(const QString& what) { return {ParsedOptions::kError, what.toStdString()}; }

}  // namespace

// The order of the checks decides what is reported: an unknown option is refused even beside
// --help, while --help wins over a stray argument or two commands at once. `command` may be partly
// filled when a mistake is returned, so look at the result before using it.
ParsedOptions ParseCfgCommand(const QStringList& arguments, CfgCommand& command) {
  QCommandLineParser parser;
  // Makes -export mean --export; otherwise Qt would read it as a row of one-letter options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{"h", "help"}), version(QStringLiteral("version"));
  // The third argument, a value name, is what makes an option take a value; those declared without
  // it are plain switches.
  const QCommandLineOption export_to(QStringLiteral("export"), {}, QStringLiteral("file"));
  const QCommandLineOption import_from(QStringLiteral("import"), {}, QStringLiteral("file"));
  const QCommandLineOption dry_run(QStringLiteral("dry-run")), force(QStringLiteral("force"));
  const QCommandLineOption check(QStringLiteral("check"));
  const QCommandLineOption show(QStringLiteral("show")), json(QStringLiteral("json"));
  const QCommandLineOption detect(QStringLiteral("detect-line"), {}, QStringLiteral("port"));
  const QCommandLineOption seconds(QStringLiteral("seconds"), {}, QStringLiteral("n"));
  parser.addOptions({help, version, export_to, import_from, dry_run, force, check, show, json, detect, seconds});
  if (!parser.parse(arguments)) return ParserMistake(parser, arguments);
  if (parser.isSet(help)) return {ParsedOptions::kHelp, {}};
  if (parser.isSet(version)) return {ParsedOptions::kVersion, {}};
  if (!parser.positionalArguments().isEmpty()) {
    return Mistake(QStringLiteral("лишний параметр «%1»").arg(parser.positionalArguments().front()));
  }
  // Each isSet counts as 0 or 1, so --check with --show makes 2 and is refused. A sum of 0 passes
  // and reaches the last return.
  if (parser.isSet(export_to) + parser.isSet(import_from) + parser.isSet(check) + parser.isSet(show) +
          parser.isSet(detect) >
      1) {
    return Mistake(QStringLiteral("команды --export, --import, --check, --show и --detect-line - по одной за раз"));
  }
  if (parser.isSet(json) && !parser.isSet(show) && !parser.isSet(detect)) {
    return Mistake(QStringLiteral("--json - только вместе с --show или --detect-line"));
  }
  if (parser.isSet(seconds) && !parser.isSet(detect)) {
    return Mistake(QStringLiteral("--seconds - только вместе с --detect-line"));
  }
  if (parser.isSet(detect)) {
    command.kind = CfgCommand::kDetectLine;
    command.port = parser.value(detect);
    command.json = parser.isSet(json);
    if (!ComNumber(command.port.toStdString())) {
      return Mistake(QStringLiteral("«%1» - не имя COM-порта (COM1, COM2, ...)").arg(command.port));
    }
    if (parser.isSet(seconds)) {
      bool ok = false;
      command.seconds = parser.value(seconds).toDouble(&ok);
      // Written as a negated range so that NaN is refused too, since every comparison with it is
      // false. 1 and 600 are taken, 0.5 and 601 are not. Without --seconds the field keeps the
      // value it came with.
      if (!ok || !(command.seconds >= 1 && command.seconds <= 600)) {
        return Mistake(QStringLiteral("--seconds: нужно число секунд от 1 до 600, а не «%1»").arg(parser.value(seconds)));
      }
    }
    return {ParsedOptions::kCommand, {}};
  }
  for (const QCommandLineOption* option : {&dry_run, &force}) {
    if (parser.isSet(*option) && !parser.isSet(import_from)) {
      return Mistake(QStringLiteral("--%1 - только вместе с --import").arg(option->names().front()));
    }
  }
  if (parser.isSet(import_from)) {
    command.kind = CfgCommand::kImport;
    command.file = parser.value(import_from);
    command.dryRun = parser.isSet(dry_run);
    command.force = parser.isSet(force);
    // The parser accepts an empty value as given, so `--import ""` has to be caught here.
    if (command.file.isEmpty()) return Mistake(QStringLiteral("у параметра «--import» пустое имя файла"));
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
    return {ParsedOptions::kCommand, {}};
  }
  // No command is no mistake: the default result goes back and `command` is untouched.
  return {};
}

namespace {

// What the commands say on a machine whose settings were never saved or imported.
constexpr const char* kNoSettingsYet =
    "настроек на этом компьютере ещё нет: QorSerialCfg их не сохранял и ничего не импортировалось";
// Added by --check and --export, which cannot go on without settings; --show gives only the text
// above and still lists the ports.
constexpr const char* kHowToMakeSettings =
    "откройте QorSerialCfg и сохраните настройки или внесите эталонные: QorSerialCfg --import ФАЙЛ";

// One port as --show prints it, in text or JSON. The camera fields and the record are filled only
// for a connected port.
struct ShownPort {
  std::string name;
  // The target of the port's link, kept even when nothing is there, so that the output can name
  // the missing device.
  std::optional<std::string> device;
  // Starts true so that a listed port is not reported as missing where FindDevices looks nothing
  // up, as on Windows.
  bool present = true;
  bool connected = false;
  std::optional<std::int32_t> camera;  // as the window shows it
  std::string cameraText;
  store::PortRecord record;
  bool unlisted = false;  // stored, but the machine's port list does not name it
};

// Where each port leads on Linux, and whether a device is there; on Windows, the system's own COM
// ports have no device file to name.
void FindDevices(std::vector<ShownPort>& ports, const SerialPortRoots& roots) {
#ifndef _WIN32
  // All links are resolved once, then looked up by port name.
  const auto routes = ResolveComPorts(roots);
  for (ShownPort& port : ports) {
    if (port.unlisted) continue;  // no link, no device
    const auto route = routes.find(port.name);
    // Two cases give false: no link at all, which leaves `device` empty, and a link whose target
    // is not there, which still sets `device` below.
    port.present = route != routes.end() && DescribeSerialDevice(route->second.target, roots).present;
    if (route != routes.end()) port.device = route->second.target;
  }
#else
  static_cast<void>(ports);
  static_cast<void>(roots);
#endif
}

// The ports as the window shows them, then those stored as connected that this machine's port list
// does not name (their device is missing, as --check says).
std::vector<ShownPort> ShownPorts(const store::SettingsModel& model, const ValueList& stored, RegistryBackend& backend,
                                  const SerialPortRoots& roots) {
  std::vector<ShownPort> ports;
  // Appends one port read from its tree node. The pointer it returns is good only until the next
  // call, because the vector may move its elements when it grows.
  const auto add = [&ports](const store::TreeNode& node) {
    ShownPort& port = ports.emplace_back();
    port.name = node.text();
    // In the tree, a port is connected exactly when its node has children.
    port.connected = node.has_children();
    if (port.connected) {
      store::ReadPortSubtree(node, port.record);
      // The camera is the first child of the port's first group; a missing level gives an empty
      // text instead of a null dereference.
      const store::TreeNode* group = node.child_count() > 0 ? node.child(0) : nullptr;
      port.cameraText = group && group->child_count() > 0 ? group->child(0)->text() : std::string();
      port.camera = store::StrToInt(port.cameraText);
    }
    return &port;
  };
  std::set<std::string> listed;
  for (std::size_t i = 0; i < model.ports.port_count(); ++i) {
    // Case is folded on both sides, so a stored "com3" counts as the listed "COM3" and is not
    // shown twice.
    listed.insert(text::FoldCase(add(*model.ports.port(i))->name));
  }
  // Those the list does not name, as the window would show them if it did.
  store::PortTree unlisted;
  for (const auto& [name, value] : store::InSettingsOrder(stored)) {
    if (store::RoleOf(name).kind != store::SettingsValueRole::kPort || listed.contains(text::FoldCase(name))) continue;
    const store::PortRecord record = store::StoredPortRecord(backend, name);
    if (record.camera < 0) continue;  // stored as not connected
    // The record is first laid out as a tree node so that `add` reads it by the same path as a
    // listed port and both print alike.
    store::TreeNode* node = unlisted.AddPort(name);
    store::AddPortSubtree(*node, record);
    ShownPort* port = add(*node);
    port->unlisted = true;
    port->present = false;
  }
  // Runs last, over both groups at once; it skips the unlisted ports, so their `present` stays
  // false.
  FindDevices(ports, roots);
  return ports;
}

// A machine whose settings were never saved: its ports, none connected.
std::vector<ShownPort> UnconfiguredPorts(RegistryBackend& backend, const SerialPortRoots& roots) {
  std::vector<ShownPort> ports;
  // A port list that cannot be had counts as empty, so the command then shows no ports instead of
  // failing.
  for (const std::string& name : store::CurrentPortList(backend).value_or(std::vector<std::string>{})) {
    ShownPort port;
    port.name = name;
    ports.push_back(std::move(port));
  }
  FindDevices(ports, roots);
  return ports;
}

// The JSON names of the parity codes (0, 1, 2).
const char* const kParityNames[] = {"none", "odd", "even"};

// Gathers the ports and tables first, then prints them either as one JSON object or as lines of
// text; both forms come from the same data.
int Show(RegistryBackend& backend, const SerialPortRoots& roots, bool json, std::ostream& out, std::ostream& err) {
  std::string why;
  bool missing = false;
  const std::optional<ValueList> stored = store::ReadStoredSettings(backend, why, &missing);  // the load would make a missing key
  // `missing` tells two failures apart: a key that was never made is a valid answer and goes on to
  // exit code 0, while a key that could not be read ends here with 1.
  if (!stored && !missing) {
    err << "QorSerialCfg: " << why << '\n';
    return 1;
  }
  store::SettingsModel model;
  std::vector<ShownPort> ports;
  if (stored) {
    store::StartupLoad(backend, store::kDefaultTableFile, model);
    ports = ShownPorts(model, *stored, backend, roots);
  } else {
    ports = UnconfiguredPorts(backend, roots);
  }
  // Indexed by the stored corner code, so the order matters: 3 is rightTop.
  static const char* const kCorners[] = {"none", "leftTop", "leftBottom", "rightTop", "rightBottom"};
  if (json) {
    QJsonArray port_list;
    for (const ShownPort& port : ports) {
      QJsonObject o;
      o["name"] = QString::fromStdString(port.name);
      // An empty QJsonValue is written as null, so the key is there for every port.
      o["device"] = port.device ? QJsonValue(QString::fromStdString(*port.device)) : QJsonValue();
      o["devicePresent"] = port.present;
      o["connected"] = port.connected;
      if (port.connected) {
        const store::PortRecord& r = port.record;
        o["camera"] = port.camera ? QJsonValue(static_cast<double>(*port.camera)) : QJsonValue();
        o["table"] = r.table;
        o["baud"] = r.baud;
        o["dataBits"] = r.dataBits;
        // The range is checked before indexing: a stored parity of 3 gives null instead of a read
        // past the array. The corner below is handled the same way.
        o["parity"] = r.parity >= 0 && r.parity <= 2 ? QJsonValue(kParityNames[r.parity]) : QJsonValue();
        // The stored number is a code, not a count: 0 means 1 stop bit, 1 means 1.5, 2 means 2,
        // and anything else gives null.
        o["stopBits"] = r.stopBits == 0 ? QJsonValue(1) : r.stopBits == 1 ? QJsonValue(1.5) : r.stopBits == 2 ? QJsonValue(2) : QJsonValue();
        o["corner"] = r.overlayCorner >= 0 && r.overlayCorner <= 4 ? QJsonValue(kCorners[r.overlayCorner]) : QJsonValue();
      }
      port_list.append(o);
    }
    QJsonArray tables;
    for (std::size_t k = 0; k < model.tables.size(); ++k) {
      // Null when the table equals no preset: the JSON then gives null and the text form calls the
      // table the user's own.
      const store::CodePage* page = store::PresetOf(model.tables[k].table);
      QJsonObject t;
      t["number"] = static_cast<int>(k + 1);
      t["codePage"] = page ? QJsonValue(QString::fromUtf8(page->iconvName.data(), static_cast<qsizetype>(page->iconvName.size())))
                           : QJsonValue();
      tables.append(t);
    }
    QJsonObject all;
    // Lets a reader tell a machine never configured from one whose ports are all stored as not
    // connected.
    all["configured"] = stored.has_value();
    all["ports"] = port_list;
    all["tablesCount"] = static_cast<int>(model.tables.size());
    all["tables"] = tables;
    out << QJsonDocument(all).toJson(QJsonDocument::Indented).toStdString();
    return 0;
  }
  // Goes to `out` because for --show this is part of the answer, not an error.
  if (!stored) out << kNoSettingsYet << '\n';
  for (const ShownPort& port : ports) {
    out << port.name << ": ";
    if (port.connected) {
      out << "подключён, " << store::PortSettingsText(port.cameraText, port.record);
    } else {
      out << "не подключён";
    }
    // Asked first, since an unlisted port has no device to name. A listed port without a link gets
    // no remark here.
    if (port.unlisted) {
      out << "; такого порта на этом компьютере нет";
    } else if (port.device) {
      out << "; " << (port.present ? "устройство " : "устройства нет: ") << *port.device;
    }
    out << '\n';
  }
  out << "Таблиц: " << model.tables.size() << '\n';
  for (std::size_t k = 0; k < model.tables.size(); ++k) {
    const store::CodePage* page = store::PresetOf(model.tables[k].table);
    out << "таблица " << k + 1 << ": " << (page ? std::string(page->title) : std::string("своя, ни с одной кодовой страницей не совпадает")) << '\n';
  }
  return 0;
}

// Reads standard input, as much as `buffer` holds, as bytes.
bool ReadStandardInput(std::span<std::uint8_t> buffer, std::size_t& length, std::string& why) {
#ifdef _WIN32
  ::_setmode(::_fileno(stdin), _O_BINARY);  // CR LF as it stands
#endif
  // A short count means either the end of the input or an error; only ferror tells which. Input
  // beyond the buffer is left unread.
  length = std::fread(buffer.data(), 1, buffer.size(), stdin);
  if (std::ferror(stdin)) {
    why = "ошибка чтения";
    return false;
  }
  return true;
}

// Every refusal up to the size check comes before the store is touched, which is what lets those
// messages say that nothing was changed.
int Import(const CfgCommand& command, RegistryBackend& backend, std::ostream& out, std::ostream& err) {
  const std::string name = command.file == u"-" ? std::string("стандартный ввод") : command.file.toStdString();
  // The memory is not zeroed, as only the first `length` bytes are used. The extra byte reveals a
  // file that is too large: one of exactly the limit passes, a longer one fills the buffer to the
  // limit plus one and is refused below.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(store::kMaxImportFileSize + 1);
  std::size_t length = 0;
  std::string why;
  const std::span<std::uint8_t> room(buffer.get(), store::kMaxImportFileSize + 1);
  if (command.file == u"-") {
    if (!ReadStandardInput(room, length, why)) {
      err << "QorSerialCfg: стандартный ввод: " << why << "; ничего не изменено\n";
      return 1;
    }
  } else if (!store::ReadSteadyFile(std::filesystem::path(command.file.toStdU16String()), room, length, why)) {
    err << "QorSerialCfg: " << name << ": " << why << "; ничего не изменено\n";
    return 1;
  }
  if (length > store::kMaxImportFileSize) {
    err << "QorSerialCfg: " << name << ": файл больше " << store::kMaxImportFileSize / (1u << 20)
        << " МиБ - это не файл настроек; ничего не изменено\n";
    return 1;
  }
  // The view carries its length because the buffer has no terminating zero.
  const store::ImportReport report =
      store::ImportSettings(backend, std::string_view(reinterpret_cast<const char*>(buffer.get()), length),
                            store::kDefaultTableFile, {command.dryRun, command.force});
  if (report.outcome == store::ImportReport::kUnchanged) {
    out << "без изменений\n";
    return 0;
  }
  // Printed before the outcome is looked at, so a dry run and a refused import list what they
  // found as well.
  for (const std::string& line : report.changes) out << line << '\n';
  for (const std::string& line : report.findings) out << "замечание: " << line << '\n';
  switch (report.outcome) {
    case store::ImportReport::kWritten:
      out << "настройки записаны\n";
      return 0;
    case store::ImportReport::kDryRun:
      out << "--dry-run: ничего не записано\n";
      return 0;
    case store::ImportReport::kFailed:  // the store is at fault, not the file
      err << "QorSerialCfg: " << report.error << '\n';
      return 1;
    // What is left are refusals caused by the content, so the message names the file.
    default:
      err << "QorSerialCfg: " << name << ": " << report.error << '\n';
      return 1;
  }
}

// Whether a command has said already that its standard output failed.
bool g_output_failure_told = false;

// The signal that asked --detect-line to stop (SIGINT, SIGTERM, SIGHUP), or 0. While it listens,
// they end the listening, the port gets its settings back, and the command exits with 128 + the
// signal's number.
volatile std::sig_atomic_t g_stop_signal = 0;
// Does nothing but store to a volatile sig_atomic_t, one of the few things a signal handler may
// do; DetectLine polls the value. When several signals arrive, the last one counts.
extern "C" void OnStopSignal(int signal) { g_stop_signal = signal; }

// Holds the stop signals for the length of a scope and gives the previous handlers back on every
// way out. It cannot be copied, because a second destructor would restore them again.
class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers go in: done afterwards, it could wipe out a signal that had just
    // arrived.
    g_stop_signal = 0;
    // std::signal returns the handler it replaces, which the destructor needs.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) before_[i] = std::signal(kSignals[i], OnStopSignal);
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) std::signal(kSignals[i], before_[i]);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
#ifdef SIGHUP
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#else
  static constexpr int kSignals[] = {SIGINT, SIGTERM};
#endif
  // One slot for each entry of kSignals, at the same index.
  void (*before_[std::size(kSignals)])(int);
};

// Borrows the port: keeps its settings, listens under trial ones, restores and closes it, and only
// then reports. Whatever the listening brings, the port is therefore given back before anything is
// printed about it.
int DetectLine(const CfgCommand& command, const SerialPortRoots& roots, std::ostream& out, std::ostream& err) {
  const std::string name = command.port.toStdString();
  SerialPort port;
  std::string why;
  // The line's own settings are kept before anything is changed, and put back on every ending.
  if (!port.Open(name, roots, why, SerialPort::Access::kReadOnly) || !port.SaveLine(why) ||
      !port.SetReadsReturnAtOnce(why)) {
    err << "QorSerialCfg: " << why << '\n';  // it names the port or its device
    return 1;
  }
  // Sent to `err` so that standard output holds nothing but the result, which matters with --json;
  // flushed because the user has to act on it while the program waits.
  err << "QorSerialCfg: " << name << ": ждём данных: распечатайте чек на кассе (не дольше " << command.seconds
      << " с)\n" << std::flush;
  // Declared outside the block because the report is made after the signal handlers are back.
  store::Detection found;
  int stopped_by = 0;
  {
    // The guard lasts until the port is restored: a second Ctrl+C during that time only sets the
    // flag and cannot end the program with the line still changed.
    const StopSignals stop_signals;
    store::PortListen listen;
    // Half a second beyond the time given, for the ranking after the last listen.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(command.seconds + 0.5));
    // The last argument is the question whether to stop, answered from the flag the handler sets.
    found = store::DetectLine(store::PortListener(port, listen, deadline, [] { return g_stop_signal != 0; }),
                              command.seconds);
    std::string restore_why;
    const bool restored = port.RestoreLine(restore_why);
    port.Close();
    // Read after the restoring, so a signal that arrives during it still counts as an
    // interruption.
    stopped_by = g_stop_signal;
    // An interruption comes before any error of the detection, so the exit code tells of the
    // signal: 130 for SIGINT (2), 143 for SIGTERM (15).
    if (stopped_by != 0) {
      err << "QorSerialCfg: " << name << ": прервано; "
          << (restored ? "параметры порта восстановлены\n" : "параметры порта не восстановлены: " + restore_why + "\n");
      return 128 + stopped_by;
    }
    if (!found.error.empty()) {
      err << "QorSerialCfg: " << name << ": " << found.error << '\n';
      return 1;
    }
    // A line left with other settings is a failure even when the detection succeeded, and its
    // result is not printed.
    if (!restored) {
      err << "QorSerialCfg: " << name << ": параметры порта не восстановлены: " << restore_why << '\n';
      return 1;
    }
  }
  // Nothing to rank: either the line stayed silent, or bytes came that read as text at no speed.
  // Both end with 1, but the messages differ because the user has to look for different causes.
  if (!store::Readable(found)) {
    err << "QorSerialCfg: " << name << ": ";
    if (found.bytesHeard == 0) {
      err << "за " << found.secondsListened << " с ничего не пришло; параметры порта не изменены\n";
    } else {
      err << "пришло " << found.bytesHeard << " байт, но ни на одной скорости они не читаются как текст\n";
    }
    return 1;
  }
  constexpr std::size_t kShown = 8;
  // A doubtful result is still printed in full; the 3 lets a script tell it from a sure one.
  const int code = found.certain ? 0 : 3;
  if (command.json) {
    QJsonArray candidates;
    for (std::size_t i = 0; i < found.ranked.size() && i < kShown; ++i) {
      const store::LineCandidate& c = found.ranked[i];
      QJsonObject o;
      o["baud"] = c.line.baud;
      o["dataBits"] = c.line.dataBits;
      o["parity"] = kParityNames[c.line.parity];
      // A fixed 1, here and in the text form; it is not taken from the candidate.
      o["stopBits"] = 1;
      o["codePage"] = QString::fromUtf8(c.page->iconvName.data(), static_cast<qsizetype>(c.page->iconvName.size()));
      // The page is named even when the data did not single it out, and this flag says so; the
      // text form leaves the name out in that case.
      o["codePageTold"] = c.pageTold;
      // Rounded to three decimals: 0.87654 becomes 877 / 1000 = 0.877. The seconds below keep one
      // decimal in the same way.
      o["score"] = std::round(c.score * 1000) / 1000;
      o["sample"] = QString::fromStdString(c.sample);
      candidates.append(o);
    }
    QJsonObject all;
    all["port"] = command.port;
    all["certain"] = found.certain;
    all["bursts"] = found.bursts;
    all["seconds"] = std::round(found.secondsListened * 10) / 10;
    all["candidates"] = candidates;
    out << QJsonDocument(all).toJson(QJsonDocument::Indented).toStdString();
    return code;
  }
  out << name << ": прослушано " << found.secondsListened << " с, принято " << found.bytesHeard << " байт, пачек данных: "
      << found.bursts << '\n';
  if (!found.certain) out << "уверенность низкая: первый вариант не намного лучше других; послушайте ещё\n";
  for (std::size_t i = 0; i < found.ranked.size() && i < kShown; ++i) {
    const store::LineCandidate& c = found.ranked[i];
    char score[16];
    // Formatted apart so that the number format of `out` is not changed for what follows.
    std::snprintf(score, sizeof score, "%.2f", c.score);
    out << i + 1 << ". " << c.line.baud << " бод, " << c.line.dataBits << " бит, чётность "
        << store::ParityText(c.line.parity) << ", стоп-бит 1, "
        << (c.pageTold ? std::string(c.page->title) : std::string("кодовая страница не определяется")) << " (" << score
        << "): " << OneLineReading(c.sample, 60) << '\n';
  }
  return code;
}

}  // namespace

// Returns `code` when everything printed got through, otherwise 1, whatever the command had
// returned. Nothing can be printed to stdout afterwards.
int EndStandardOutput(int code, std::ostream& err) {
  // The export has already given the reason; a second message would only repeat it.
  if (g_output_failure_told) return 1;
  // Success does not reset errno, so an old value could otherwise be named as the cause.
  errno = 0;
  std::cout.flush();  // through the C library's stdout, which it flushes
  bool written = !std::cout.fail();
  int error = written ? 0 : errno;
  // Flushing the stream only hands the text to the C library; this passes its buffer on to the
  // system, where a full disk shows.
  if (std::fflush(stdout) != 0) {
    written = false;
    error = errno;
  }
  // The error mark stays set after an earlier failed write, even if this flush had nothing left to
  // do. The cause may then be unknown, and the message goes without one.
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
  // Goes first because it alone needs the store that can be written.
  if (command.kind == CfgCommand::kImport) return Import(command, store_backend, out, err);
  // The other commands only read: also a store this account may not write.
  store::ReadOnlyStore backend(store_backend);
  std::string why;
  if (command.kind == CfgCommand::kCheck || command.kind == CfgCommand::kExport) {
    bool missing = false;
    // Only a missing key is dealt with here; any other read failure is left to the command's own
    // call below, which reports it.
    if (!store::ReadStoredSettings(backend, why, &missing) && missing) {
      err << "QorSerialCfg: " << kNoSettingsYet << "; " << kHowToMakeSettings << '\n';
      return 1;
    }
  }
  if (command.kind == CfgCommand::kCheck) {
    // No value means the check could not be made; an empty list means it was made and found
    // nothing.
    const auto findings = store::CheckStoredSettings(backend, store::kDefaultTableFile, roots, why);
    if (!findings) {
      err << "QorSerialCfg: " << why << '\n';
      return 1;
    }
    for (const std::string& line : *findings) out << line << '\n';
    if (findings->empty()) out << "замечаний нет\n";
    // Findings and a failed check both give 1; the stream tells them apart, as findings go to
    // `out` and failures to `err`.
    return findings->empty() ? 0 : 1;
  }
  if (command.kind == CfgCommand::kShow) return Show(backend, roots, command.json, out, err);
  if (command.kind == CfgCommand::kDetectLine) return DetectLine(command, roots, out, err);
  // A command object without a command gets the code for mistaken parameters.
  if (command.kind != CfgCommand::kExport) return 2;
  const auto bytes = store::ExportSettingsKey(backend, why);
  if (!bytes) {
    err << "QorSerialCfg: " << why << '\n';
    return 1;
  }
  if (command.file == u"-") {
    // Sends out what is already buffered, so that it stands before the exported bytes and, on
    // Windows, is still written in text mode.
    std::fflush(stdout);
#ifdef _WIN32
    ::_setmode(::_fileno(stdout), _O_BINARY);  // the bytes as they are, no CR added before LF
#endif
    // Flushed at once, so that a write failing only when the buffer empties is noticed here and
    // not taken for success.
    if (std::fwrite(bytes->data(), 1, bytes->size(), stdout) != bytes->size() || std::fflush(stdout) != 0) {
      err << "QorSerialCfg: стандартный вывод: ошибка записи\n";
      g_output_failure_told = true;
      return 1;
    }
    return 0;
  }
  // Built from UTF-16 so that a Russian file name does not depend on the narrow code page on
  // Windows.
  const std::filesystem::path file(command.file.toStdU16String());
  // Only a view of `bytes`, which has to live until the file is written.
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  if (!WriteWholeFile(file, data, why)) {
    err << "QorSerialCfg: " << command.file.toStdString() << ": " << why << '\n';
    return 1;
  }
  return 0;
}

}  // namespace qor::ui
