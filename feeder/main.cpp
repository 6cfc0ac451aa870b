// ComFeeder: feeds check1.txt ... check6.txt from the current folder to the serial line "com1".
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "feeder/form1.h"
#include "platform/prefix.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("ComFeeder");
  try {
    qor::feeder::TForm1 Form1({qor::RootsInPrefix(qor::MachinePrefix())});
    Form1.show();
    return app.exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "ComFeeder", QString::fromLocal8Bit(e.what()));
  }
  return 0;
}
