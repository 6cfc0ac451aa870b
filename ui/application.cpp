#include "ui/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <exception>

#include "icons/program_icon.h"
#include "platform/registry.h"

namespace qor::ui {

QorApplication::QorApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Every window of the program carries its icon; the desktop entry has the same name.
  setWindowIcon(ProgramIcon(kConfiguratorIconId));
  setDesktopFileName(kConfiguratorIconId);
  // The interface is Russian whatever the machine's locale: Qt's own texts (file dialogs, the
  // standard buttons) too, from Qt's translation when it is installed.
  // Sizes, dates and numbers (the file dialogs' too) in Russian as well, whatever LANG says.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  auto* translator = new QTranslator(this);
  if (translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    installTranslator(translator);
  }
}

bool QorApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const ERegistryException& e) {
    // The accessor's message, and what the store knows of the cause.
    QString message = QString::fromStdString(e.what());
    if (!e.detail().empty()) message += QStringLiteral(": ") + QString::fromStdString(e.detail());
    ShowException(message);
  } catch (const std::exception& e) {
    ShowException(QString::fromStdString(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return false;
}

QString QorApplication::ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

void QorApplication::ShowException(const QString& message) {
  QMessageBox box(QMessageBox::Critical, title_, ErrorBoxText(message), QMessageBox::Ok);
  box.setObjectName("ErrorBox");
  box.exec();
}

}  // namespace qor::ui
