// The program's arguments as the system gave them: on Windows in UTF-16 from the command line
// itself, whatever the code page, so that a Cyrillic file name arrives whole. Header-only: the
// programs have Qt, the platform library does not (on Windows they link shell32). Also how a
// parser's refusal is said.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "platform/command_line.h"

namespace qor {

inline QStringList ProgramArguments(int argc, const char* const* argv) {
  QStringList arguments;
#ifdef _WIN32
  static_cast<void>(argv);
  int count = 0;
  if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments << QString::fromWCharArray(wide[i]);
    ::LocalFree(wide);
    return arguments;
  }
#endif
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// What a QCommandLineParser that could not parse `arguments` found wrong, as a usage error in
// Russian: an unknown option, or an option without its value.
inline ParsedOptions ParserMistake(const QCommandLineParser& parser, const QStringList& arguments) {
  if (!parser.unknownOptionNames().isEmpty()) {
    const QString name = parser.unknownOptionNames().front();
    return {ParsedOptions::kError,
            QStringLiteral("неизвестный параметр «%1%2»").arg(name.size() > 1 ? "--" : "-", name).toStdString()};
  }
  return {ParsedOptions::kError, QStringLiteral("у параметра «%1» нет значения").arg(arguments.back()).toStdString()};
}

// A usage error when one of `options` was given more than once (under any of its names): a second
// --export or -i would otherwise win in silence.
inline std::optional<ParsedOptions> RepeatedOption(const QCommandLineParser& parser,
                                                   std::initializer_list<const QCommandLineOption*> options) {
  for (const QCommandLineOption* option : options) {
    qsizetype times = 0;
    for (const QString& name : parser.optionNames()) times += option->names().contains(name);
    if (times > 1) {
      const QString& name = option->names().back();
      return ParsedOptions{ParsedOptions::kError,
                           QStringLiteral("параметр «%1%2» задан больше одного раза").arg(name.size() > 1 ? "--" : "-", name)
                               .toStdString()};
    }
  }
  return std::nullopt;
}

}  // namespace qor
