// The application object: it catches an exception that escapes any event handler and shows the
// platform's error box (error icon, the application title as caption, the message with a full
// stop appended when it ends in a character above the full stop); the event loop then goes on.
#pragma once

#include <QApplication>

namespace qor::ui {

class QorApplication : public QApplication {
  Q_OBJECT

 public:
  QorApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // The application title: the error box's caption (and the taskbar text on Windows). Kept apart
  // from Qt's display name, which Qt would append to every window caption.
  void setTitle(const QString& title) { title_ = title; }
  const QString& title() const { return title_; }

  // The error box for `message`, shown modally.
  void ShowException(const QString& message);
  // The text the error box shows for `message`.
  static QString ErrorBoxText(const QString& message);

 private:
  QString title_;
};

}  // namespace qor::ui
