// The windows as the accessibility bus (AT-SPI) shows them to a screen reader, for the tests that
// run in a session with that bus (tests/support/atspi_session.sh sets QOR_ATSPI_TOOLS to the
// folder of atspi_walk.py and atspi_listen.py). Linux only.
#pragma once

#include <QAccessible>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWidget>
#include <QtTest>

#include "tests/support/qt_test_support.h"

namespace qor::testing::atspi {

inline QString Tools() { return qEnvironmentVariable("QOR_ATSPI_TOOLS"); }

inline QStringList ToolArguments(const char* tool, QStringList more) {
  return QStringList{Tools() + u'/' + QString::fromLatin1(tool), QString::number(QCoreApplication::applicationPid())} + more;
}

// Walks `window` as atspi_walk.py does, while this program answers the bus: {"focusable": N,
// "unnamed": [...]}, or {"error": ...}.
inline QJsonObject Walk(QWidget* window) {
  QProcess walker;
  const auto id = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(window));
  walker.start("/usr/bin/python3", ToolArguments("atspi_walk.py", {QString::number(id)}));
  if (!WaitFor([&] { return walker.state() == QProcess::NotRunning; }, 60000)) {
    walker.kill();
    walker.waitForFinished();
    return {{"error", "the walk did not end in 60 s"}};
  }
  const QJsonObject found = QJsonDocument::fromJson(walker.readAllStandardOutput()).object();
  if (found.isEmpty()) return {{"error", QString::fromUtf8(walker.readAllStandardError())}};
  return found;
}

// What a screen reader would say unasked about this program while it listens: the names of the
// notifications that showed.
class Listener {
 public:
  bool Start() {
    process_.start("/usr/bin/python3", ToolArguments("atspi_listen.py", {}));
    if (!WaitFor([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 30000)) return false;
    if (process_.readLine().trimmed() != "ready") return false;
    QTest::qWait(300);  // the program hears that someone listens for notifications
    return true;
  }
  QStringList Heard() {
    while (process_.canReadLine()) {
      const QJsonObject line = QJsonDocument::fromJson(process_.readLine()).object();
      heard_ << (line.contains("name") ? line["name"].toString() : QStringLiteral("error: ") + line["error"].toString());
    }
    return heard_;
  }
  ~Listener() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished();
  }

 private:
  QProcess process_;
  QStringList heard_;
};

}  // namespace qor::testing::atspi
