// QorSerialCfg: the configurator of the serial-text overlay. No arguments; exit code 0 always.
#include <exception>

#include "platform/file_registry.h"
#include "platform/prefix.h"
#include "ui/application.h"
#include "ui/program.h"

int main(int argc, char** argv) {
  qor::ui::QorApplication app(argc, argv);
  app.setApplicationName("QorSerialCfg");
  app.setTitle("QorSerialCfg");
  try {
    qor::FileRegistryOptions options;
    options.prefix = qor::MachinePrefix();
    qor::FileRegistryBackend backend(options);
    qor::ui::Program program(backend);
    program.MainForm->show();
    app.exec();
  } catch (const std::exception& e) {
    app.ShowException(QString::fromStdString(e.what()));
  } catch (...) {
    app.ShowException(QString());
  }
  return 0;
}
