/*
 * Turns the sender's arguments into a filled FeederOptions and rejects, before the window exists,
 * what can be judged without opening the port. The parser settles syntax, help and version first;
 * then each given option passes its own checker and is stored, while options not given keep the
 * defaults already in the struct. Checkers return an empty optional for bad input, except the
 * folder check, whose empty result means the folder is usable. Line settings pass two checks: the
 * text form, then whether the system's serial structure can hold them.
 */
#include "feeder/options.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <termios.h>
#endif

#include "platform/program_arguments.h"
#include "platform/system_error.h"

namespace qor::feeder {

const char kOptionsHelp[] =
    "  -p, --port <порт>         порт, по умолчанию com1\n"
    "  -d, --dir <папка>         папка файлов, по умолчанию текущая\n"
    "  -i, --interval <секунды>  промежуток между файлами, по умолчанию 5\n"
    "      --pause <секунды>     пауза после последнего файла, по умолчанию 10\n"
    "  -l, --line <параметры>    скорость и формат линии, по умолчанию 9600,8N1\n"
    "                            (бит 5-8, чётность N, O или E, стоп-бит 1, 2 или,\n"
    "                            при 5 битах, 1.5)\n"
    "  файл ...                  файлы по очереди, по умолчанию check1.txt ... check6.txt;\n"
    "                            запись монитора порта отправляется как есть\n";

namespace {

// Seconds as whole milliseconds: at least 1 ms once rounded (or exactly 0 where `zero_ok`), at
// most a day. The cycle counts in milliseconds, and a tick of 0 ms has no grid.
std::optional<FeedCycle::Ms> Seconds(const QString& text, bool zero_ok) {
  bool ok = false;
  const double seconds = text.toDouble(&ok);
  // Text such as "nan" can convert successfully, and NaN passes both range comparisons, so
  // finiteness is tested separately. The upper bound also keeps the multiplication and rounding
  // below within range.
  if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 86400) return std::nullopt;
  const long long ms = std::llround(seconds * 1000);
  // Only a typed zero counts as zero: 0.0004 rounds to 0 ms and is refused even where `zero_ok`
  // holds, while 0.0006 becomes 1 ms.
  if (seconds == 0 ? !zero_ok : ms < 1) return std::nullopt;
  return FeedCycle::Ms(ms);
}

// Whether the line can take `line` at all: the speeds and framings this system's serial API
// cannot express are known before any port is opened.
bool LineExpressible(const SerialLineSettings& line) {
  std::string why;
#ifdef _WIN32
  // A scratch structure, filled and dropped: only the success of the conversion matters, and the
  // reason in `why` is not passed on.
  DCB dcb {};
  return ApplyLineSettings(line, dcb, why);
#else
  termios tio {};
  return ApplyLineSettings(line, tio, why);
#endif
}

// A folder the files can be read from: it is there, it is a folder and it may be listed and read.
std::optional<QString> UnusableFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  const QString name = QString::fromStdString(PathShown(folder));
  if (ec || !std::filesystem::exists(status)) return QStringLiteral("папка «%1» не найдена").arg(name);
  if (!std::filesystem::is_directory(status)) return QStringLiteral("«%1» - не папка").arg(name);
  // Reading the status does not need permission to list the folder; opening an iterator does, so a
  // refusal shows up here.
  std::filesystem::directory_iterator probe(folder, ec);
  if (ec) {
    // On Windows the code is the system's own; its portable condition is the errno counterpart.
    const int err = ec == std::errc::permission_denied ? EACCES : ec.default_error_condition().value();
    return QStringLiteral("папка «%1» недоступна: %2").arg(name, QString::fromStdString(SystemReason(err)));
  }
  return std::nullopt;
}

ParsedOptions Mistake(const QString& what) { return {ParsedOptions::kError, what.toStdString()}; }

}  // namespace

std::optional<SerialLineSettings> ParseLineSettings(const QString& text) {
  // The framing is given whole or not at all: "4800" matches, "9600,8" does not. Seven digits at
  // most keep the speed within an int. The pattern accepts 1.5 stop bits with any data bits; the
  // caller checks the combination separately.
  static const QRegularExpression form(QStringLiteral("^(\\d{2,7})(?:,([5-8])([NOEnoe])(1|1\\.5|2))?$"));
  const auto match = form.match(text.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  SerialLineSettings line;
  line.baud = match.captured(1).toInt();
  if (line.baud <= 0) return std::nullopt;
  if (match.hasCaptured(2)) {
    line.dataBits = match.captured(2).toInt();
    const QChar parity = match.captured(3).toUpper().front();
    line.parity = parity == u'N' ? 0 : parity == u'O' ? 1 : 2;
    const QString stop = match.captured(4);
    // Stop bits are stored as codes, not counts: 0 is one, 1 is one and a half, 2 is two. So
    // "115200,7e2" gives speed 115200, 7 data bits, parity 2 and stop code 2.
    line.stopBits = stop == u"1" ? 0 : stop == u"2" ? 2 : 1;
  }
  return line;
}

// Codes outside 0 to 2 are clamped to stay inside the tables. The result has a space where
// ParseLineSettings expects a comma, so it cannot be fed back to it.
QString LineSettingsText(const SerialLineSettings& line) {
  static const char* const kStop[] = {"1", "1.5", "2"};
  static const char kParity[] = {'N', 'O', 'E'};
  return QStringLiteral("%1 %2%3%4")
      .arg(line.baud)
      .arg(line.dataBits)
      .arg(QLatin1Char(kParity[std::clamp(line.parity, 0, 2)]))
      .arg(QLatin1String(kStop[std::clamp(line.stopBits, 0, 2)]));
}

// Values are stored as they are accepted, so after a mistake `options` may already hold some new
// ones and should not be used.
ParsedOptions ParseFeederOptions(const QStringList& arguments, FeederOptions& options) {
  QCommandLineParser parser;
  // Makes "-pause 3" mean --pause rather than -p with the value "ause".
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{"h", "help"}), version(QStringLiteral("version"));
  const QCommandLineOption port(QStringList{"p", "port"}, {}, "port"), dir(QStringList{"d", "dir"}, {}, "dir");
  const QCommandLineOption interval(QStringList{"i", "interval"}, {}, "s"), pause(QStringLiteral("pause"), {}, "s");
  const QCommandLineOption line(QStringList{"l", "line"}, {}, "line");
  parser.addOptions({help, version, port, dir, interval, pause, line});
  if (!parser.parse(arguments)) return ParserMistake(parser, arguments);
  if (auto repeated = RepeatedOption(parser, {&help, &version, &port, &dir, &interval, &pause, &line})) return *repeated;
  // Help, then version, win over bad values: "--help --interval x" still shows help, and `options`
  // is untouched.
  if (parser.isSet(help)) return {ParsedOptions::kHelp, {}};
  if (parser.isSet(version)) return {ParsedOptions::kVersion, {}};
  const auto wrong = [](const char* option, const QString& value) {
    return Mistake(QStringLiteral("неверное значение параметра --%1: «%2»").arg(QLatin1String(option), ArgumentShown(value)));
  };
  if (parser.isSet(port)) {
    options.port = parser.value(port).toStdString();
    if (!ComNumber(options.port)) return wrong("port", parser.value(port));
  }
  if (parser.isSet(dir)) {
    const auto folder = PathOf(parser.value(dir));
    if (!folder) return wrong("dir", parser.value(dir));
    options.directory = *folder;
    if (const auto unusable = UnusableFolder(options.directory)) return Mistake(*unusable);
  }
  if (parser.isSet(interval)) {
    const auto ms = Seconds(parser.value(interval), false);
    if (!ms) return wrong("interval", parser.value(interval));
    options.tick = *ms;
  }
  if (parser.isSet(pause)) {
    // Zero is allowed here, unlike the interval, so the cycle can restart without a pause.
    const auto ms = Seconds(parser.value(pause), true);
    if (!ms) return wrong("pause", parser.value(pause));
    options.pause = *ms;
  }
  if (parser.isSet(line)) {
    const auto settings = ParseLineSettings(parser.value(line));
    if (!settings || !LineExpressible(*settings)) return wrong("line", parser.value(line));
    options.lineSettings = *settings;
  }
  if (!parser.positionalArguments().isEmpty()) {
    // Every name is checked before the list is stored. Given names replace the default six rather
    // than adding to them, and whether the files exist is not checked here.
    for (const QString& file : parser.positionalArguments()) {
      if (!PathOf(file)) return Mistake(QStringLiteral("имени файла «%1» не может быть").arg(ArgumentShown(file)));
    }
    options.files = parser.positionalArguments();
  }
  return {};
}


}  // namespace qor::feeder
