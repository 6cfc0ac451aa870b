// ComFeeder: feeds check1.txt ... check6.txt from the current folder to the serial line "com1", or
// what its options name.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMessageBox>
#include <exception>
#include <optional>

#include "feeder/form1.h"
#include "feeder/options.h"
#include "icons/program_icon.h"
#include "platform/command_line.h"
#include "platform/gui_start.h"
#ifndef _WIN32
#include "platform/prefix.h"
#endif

int main(int argc, char** argv) {
  qor::ProgramInfo info{
      "ComFeeder", QOR_VERSION,
      "Тестовый отправитель: каждые 5 секунд передаёт в последовательный порт com1 (9600 бод, 8N1)\n"
#ifdef _WIN32
      "очередной из файлов check1.txt ... check6.txt текущей папки."};
#else
      "очередной из файлов check1.txt ... check6.txt текущей папки. com1 - ссылка\n"
      "$QOR_PREFIX/dosdevices/com1, если она есть, иначе устройство, которое список\n"
      "портов называет COM1."};
#endif
  info.usage = "[параметры] [файл ...]";
  info.options = qor::feeder::kOptionsHelp;
  qor::feeder::FeederOptions options;
  const auto parse = [&options](int count, const char* const* values) {
    return qor::feeder::ParseFeederOptions(qor::ProgramArguments(count, values), options);
  };
  if (const auto exit_code = qor::HandleCommandLine(argc, argv, info, std::cout, std::cerr, parse)) return *exit_code;
  std::optional<qor::GuiStart> start(std::in_place, "ComFeeder");
  QApplication app(argc, argv);
  start.reset();
  app.setApplicationName("ComFeeder");
  app.setWindowIcon(qor::ProgramIcon(qor::kFeederIconId));
  app.setDesktopFileName(qor::kFeederIconId);
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));  // numbers and sizes too
  QTranslator translator;  // Qt's own texts in Russian too, whatever the locale
  if (translator.load(QLocale(QLocale::Russian, QLocale::Russia), "qtbase", "_",
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    app.installTranslator(&translator);
  }
  try {
#ifndef _WIN32
    options.line = qor::RootsInPrefix(qor::MachinePrefix());  // on Windows COMn is the system's own
#endif
    qor::feeder::TForm1 Form1(options);
    Form1.show();
    return app.exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "ComFeeder", QString::fromLocal8Bit(e.what()));
  }
  return 0;
}
