// The program's arguments as the system gave them: on Windows in UTF-16 from the command line
// itself, whatever the code page, so that a Cyrillic file name arrives whole; on Linux as their
// bytes, whatever the locale, so that a file name that is no UTF-8 names the same file. Header-only:
// the programs have Qt, the platform library does not (on Windows they link shell32). Also how a
// parser's refusal is said.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <initializer_list>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "platform/command_line.h"
#include "platform/text.h"

namespace qor {

#ifndef _WIN32
// Bytes the system gave as text: UTF-8 as it reads, and each byte that is no UTF-8 as the lone
// surrogate U+DC80..U+DCFF, so that PathOf gives the bytes back.
inline QString BytesAsText(std::string_view bytes) {
  const std::vector<std::uint8_t> wide = text::Utf8ToUtf16Le(bytes);
  QString text(static_cast<qsizetype>(wide.size() / 2), Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) text[i] = QChar(static_cast<char16_t>(wide[2 * i] | wide[2 * i + 1] << 8));
  return text;
}

// The bytes BytesAsText made `text` from.
inline std::string TextAsBytes(const QString& text) {
  std::vector<std::uint8_t> wide;
  wide.reserve(static_cast<std::size_t>(text.size()) * 2);
  for (const QChar c : text) {
    wide.push_back(static_cast<std::uint8_t>(c.unicode() & 0xFF));
    wide.push_back(static_cast<std::uint8_t>(c.unicode() >> 8));
  }
  return text::Utf16LeToUtf8(wide.data(), wide.size());
}
#endif

// An argument as messages show it, as PathShown shows a path: control characters and bytes that
// are no UTF-8 as their codes ("x\x1b[31m\xff").
inline QString ArgumentShown(const QString& argument) {
#ifdef _WIN32
  return QString::fromStdString(text::Printable(argument.toStdString()));
#else
  return QString::fromStdString(text::Printable(TextAsBytes(argument)));
#endif
}

// The file a name from the command line names, byte for byte as the system gave it; nothing for
// a name no file can have (a NUL, or on Linux a character that came from no byte).
inline std::optional<std::filesystem::path> PathOf(const QString& name) {
  if (name.contains(QChar(u'\0'))) return std::nullopt;
#ifdef _WIN32
  return std::filesystem::path(std::wstring(reinterpret_cast<const wchar_t*>(name.utf16()), static_cast<std::size_t>(name.size())));
#else
  std::string bytes = TextAsBytes(name);
  if (BytesAsText(bytes) != name) return std::nullopt;
  return std::filesystem::path(std::move(bytes));
#endif
}

// A path as messages show it: UTF-8, with control characters and bytes that are no UTF-8 as
// their codes ("a\xff.reg").
inline std::string PathShown(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  return text::Printable(QString::fromWCharArray(wide.data(), static_cast<qsizetype>(wide.size())).toStdString());
#else
  return text::Printable(path.native());
#endif
}

// A path as a window shows it, every byte kept (on Linux as BytesAsText has them).
inline QString PathText(const std::filesystem::path& path) {
#ifdef _WIN32
  return QString::fromWCharArray(path.native().data(), static_cast<qsizetype>(path.native().size()));
#else
  return BytesAsText(path.native());
#endif
}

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
#ifndef _WIN32
  for (int i = 0; i < argc; ++i) arguments << BytesAsText(argv[i]);
#else
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
#endif
  return arguments;
}

// What a QCommandLineParser that could not parse `arguments` found wrong, as a usage error in
// Russian: an unknown option, or an option without its value.
inline ParsedOptions ParserMistake(const QCommandLineParser& parser, const QStringList& arguments) {
  if (!parser.unknownOptionNames().isEmpty()) {
    const QString name = parser.unknownOptionNames().front();
    return {ParsedOptions::kError,
            QStringLiteral("неизвестный параметр «%1%2»").arg(name.size() > 1 ? "--" : "-", ArgumentShown(name)).toStdString()};
  }
  return {ParsedOptions::kError,
          QStringLiteral("у параметра «%1» нет значения").arg(ArgumentShown(arguments.back())).toStdString()};
}

// A usage error when one of `options` was given more than once (under any of its names): a second
// --export or -i would otherwise win in silence.
inline std::optional<ParsedOptions> RepeatedOption(const QCommandLineParser& parser,
                                                   std::initializer_list<const QCommandLineOption*> options) {
  for (const QCommandLineOption* option : options) {
    qsizetype times = 0;
    for (const QString& name : parser.optionNames()) times += option->names().contains(name);
    if (times > 1) {
      const QString name = option->names().back();  // a copy: names() gives a list of its own
      return ParsedOptions{ParsedOptions::kError,
                           QStringLiteral("параметр «%1%2» задан больше одного раза").arg(name.size() > 1 ? "--" : "-", name)
                               .toStdString()};
    }
  }
  return std::nullopt;
}

}  // namespace qor
