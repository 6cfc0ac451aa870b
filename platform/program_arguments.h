// The program's arguments as the system gave them: on Windows in UTF-16 from the command line
// itself, whatever the code page, so that a Cyrillic file name arrives whole. Header-only: the
// programs have Qt, the platform library does not (on Windows they link shell32). Also how a
// parser's refusal is said.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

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

}  // namespace qor
