// ComFeeder: feeds check1.txt ... check6.txt from the current folder to the serial line "com1".
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMessageBox>
#include <exception>

#include "feeder/form1.h"
#include "icons/program_icon.h"
#include "platform/command_line.h"
#ifndef _WIN32
#include "platform/prefix.h"
#endif

int main(int argc, char** argv) {
  const qor::ProgramInfo info{
      "ComFeeder", QOR_VERSION,
      "Тестовый отправитель: каждые 5 секунд передаёт в последовательный порт com1 (9600 бод, 8N1)\n"
#ifdef _WIN32
      "очередной из файлов check1.txt ... check6.txt текущей папки."};
#else
      "очередной из файлов check1.txt ... check6.txt текущей папки. com1 - ссылка\n"
      "$QOR_PREFIX/dosdevices/com1, если она есть, иначе /dev/ttyS0."};
#endif
  if (const auto exit_code = qor::HandleCommandLine(argc, argv, info)) return *exit_code;
  QApplication app(argc, argv);
  app.setApplicationName("ComFeeder");
  app.setWindowIcon(qor::ProgramIcon(qor::kFeederIconId));
  app.setDesktopFileName(qor::kFeederIconId);
  QTranslator translator;  // Qt's own texts in Russian too, whatever the locale
  if (translator.load(QLocale(QLocale::Russian, QLocale::Russia), "qtbase", "_",
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    app.installTranslator(&translator);
  }
  try {
#ifdef _WIN32
    qor::feeder::TForm1 Form1({});  // com1 is the system's COM1
#else
    qor::feeder::TForm1 Form1({qor::RootsInPrefix(qor::MachinePrefix())});
#endif
    Form1.show();
    return app.exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "ComFeeder", QString::fromLocal8Bit(e.what()));
  }
  return 0;
}
