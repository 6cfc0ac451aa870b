// The windows as the accessibility bus (AT-SPI) shows them to a screen reader, for the tests that
// run in a session with that bus (tests/support/atspi_session.sh sets QOR_ATSPI_TOOLS to the
// folder of atspi_walk.py and atspi_listen.py). Linux only.
#pragma once

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <vector>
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

// One event of the program on the bus that a screen reader turns into speech (atspi_listen.py).
struct Event {
  QString kind;  // notification, focus, name, expanded, checked, activate, error
  QString name;
  QString role;
  QString description;
  bool on = false;       // expanded, checked: the state it went to
  bool focused = false;  // name, expanded, checked: the object has the focus
  bool with_window = false;  // notification: shown with its window, before it was ever active
  QStringList context;   // focus: the named panels and page tabs it is in, outermost first
  QStringList labels;    // activate: a dialog's labels that belong to no control

  // What is said of it, as a screen reader says it: a focus, its name and description; a state
  // change or a name change only of what has the focus; a notification and an activated window
  // unasked, but not a notification that shows with its window. Empty where nothing is said (an
  // object gone before it was asked is not).
  QString Said() const {
    if (kind == u"activate") return labels.isEmpty() ? name : name + u' ' + labels.join(u' ');
    if (kind == u"notification" && with_window) return {};
    if (kind == u"notification") return name.isEmpty() ? QStringLiteral("[empty notification]") : name;
    if (kind == u"focus" && name.isEmpty()) return u'[' + role + u']';  // said by its role alone
    if (kind == u"focus") return description.isEmpty() || description == name ? name : name + u' ' + description;
    if (!focused) return {};
    if (kind == u"name") return name;
    if (kind == u"expanded") return name + (on ? QStringLiteral(" развёрнут") : QStringLiteral(" свёрнут"));
    if (kind == u"checked") return name + (on ? QStringLiteral(" отмечен") : QStringLiteral(" не отмечен"));
    return {};
  }
  // The event as the listener gave it, to show what was heard.
  QString Shown() const {
    return kind + QStringLiteral(": ") + name + (role.isEmpty() ? QString() : QStringLiteral(" [") + role + u']') +
           ((kind == u"expanded" || kind == u"checked") ? (on ? QStringLiteral(" on") : QStringLiteral(" off")) : QString()) +
           (focused ? QStringLiteral(" (focused)") : QString());
  }
};

// What the program sends on the bus while it listens, as a screen reader hears it.
class Listener {
 public:
  bool Start() {
    process_.start("/usr/bin/python3", ToolArguments("atspi_listen.py", {}));
    if (!WaitFor([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 30000)) return false;
    if (process_.readLine().trimmed() != "ready") return false;
    QTest::qWait(300);  // the program hears that someone listens for its events
    return true;
  }
  // Every event heard since the start.
  const QList<Event>& Events() {
    while (process_.canReadLine()) {
      const QJsonObject line = QJsonDocument::fromJson(process_.readLine()).object();
      Event event;
      event.kind = line["kind"].toString();
      event.name = line.contains("error") ? line["error"].toString() : line["name"].toString();
      event.role = line["role"].toString();
      event.description = line["description"].toString();
      event.on = line["on"].toBool();
      event.focused = line["focused"].toBool();
      event.with_window = line["with_window"].toBool();
      for (const auto& place : line["context"].toArray()) event.context << place.toString();
      for (const auto& label : line["labels"].toArray()) event.labels << label.toString();
      events_ << event;
    }
    return events_;
  }
  // Everything said, in order, from event `from` on. A focus is said after the places it is in
  // that the focus before it was not in.
  QStringList Said(qsizetype from = 0) {
    QStringList said;
    const QList<Event>& all = Events();
    QStringList was_in;
    for (qsizetype i = 0; i < all.size(); ++i) {
      QString text = all[i].Said();
      if (all[i].kind == u"focus") {
        QStringList new_places;
        for (const QString& place : all[i].context) {
          if (!was_in.contains(place)) new_places << place;
        }
        was_in = all[i].context;
        if (!new_places.isEmpty()) text = new_places.join(u' ') + u' ' + text;
      }
      if (i >= from && !text.isEmpty()) said << text;
    }
    return said;
  }
  // What the focus said last, from event `from` on.
  QString LastFocus(qsizetype from = 0) {
    const QList<Event>& all = Events();
    for (qsizetype i = all.size() - 1; i >= from; --i) {
      if (all[i].kind == u"focus") return all[i].Said();
    }
    return {};
  }
  // Every event from event `from` on, as the listener gave it.
  QStringList Shown(qsizetype from = 0) {
    QStringList shown;
    const QList<Event>& all = Events();
    for (qsizetype i = from; i < all.size(); ++i) {
      if (all[i].kind != u"error") shown << all[i].Shown();  // an object gone before it was asked
    }
    return shown;
  }
  // Waits until nothing new has come for `quiet_ms` (at most `max_ms`), so that what an action
  // makes the program send has all come.
  void Settle(int quiet_ms = 700, int max_ms = 8000) {
    QElapsedTimer all;
    all.start();
    qsizetype seen = Events().size();
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < quiet_ms && all.elapsed() < max_ms) {
      QTest::qWait(50);
      if (Events().size() != seen) {
        seen = Events().size();
        quiet.restart();
      }
    }
  }
  ~Listener() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished();
  }

 private:
  QProcess process_;
  QList<Event> events_;
};

// How often `words` are in what was said: each saying counts once however often it has them.
inline int TimesSaid(const QStringList& said, const QString& words) {
  return static_cast<int>(std::count_if(said.begin(), said.end(), [&](const QString& s) { return s.contains(words); }));
}

// Words that must be said `times` times (0: never) by an action, or from `times` to `at_most`.
struct Words {
  const char* words;
  int times;
  int at_most = -1;
};

// One keyboard action, what it must make said, where the focus must end (its saying has
// `focus_ends_on`) and what must be said last (`said_last`, after any focus); nothing asked of
// an empty one.
struct Action {
  const char* what;
  std::function<void()> act;
  std::vector<Words> said;
  const char* focus_ends_on = "";
  const char* said_last = "";
};

// Runs the actions in order and gives every way one of them was heard wrongly, with all that was
// heard for it (each also printed as it is found: a test's failure message is cut short).
inline QStringList Hear(Listener& reader, const std::vector<Action>& actions) {
  QStringList problems;
  for (const Action& action : actions) {
    const qsizetype known = problems.size();
    const qsizetype from = reader.Events().size();
    action.act();
    reader.Settle();
    const QStringList said = reader.Said(from);
    qInfo("%s: %s", action.what, qPrintable(said.join(" / ")));
    const QString heard = reader.Shown(from).join(" / ");
    for (const Words& words : action.said) {
      const int times = TimesSaid(said, QString::fromUtf8(words.words));
      const bool right = words.at_most < 0 ? times == words.times : times >= words.times && times <= words.at_most;
      if (!right) {
        problems << QStringLiteral("%1: «%2» said %3 times, not %4; heard: %5")
                        .arg(action.what, QString::fromUtf8(words.words))
                        .arg(times)
                        .arg(words.at_most < 0 ? QString::number(words.times)
                                               : QStringLiteral("%1 to %2").arg(words.times).arg(words.at_most))
                        .arg(heard);
      }
    }
    const QString last = reader.LastFocus(from);
    if (*action.focus_ends_on && !last.contains(QString::fromUtf8(action.focus_ends_on))) {
      problems << QStringLiteral("%1: the focus ends on «%2», not «%3»").arg(action.what, last, action.focus_ends_on);
    }
    if (*action.said_last && (said.isEmpty() || !said.back().contains(QString::fromUtf8(action.said_last)))) {
      problems << QStringLiteral("%1: «%2» is not said last; heard: %3").arg(action.what, action.said_last, heard);
    }
    for (qsizetype i = known; i < problems.size(); ++i) qWarning("heard wrongly: %s", qPrintable(problems[i]));
  }
  return problems;
}

// A key pressed as the system gives it: to the active window, whose focus takes it.
inline void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
  QWidget* window = QApplication::activeWindow();
  QVERIFY2(window && window->windowHandle(), "no window is active");
  QTest::sendKeyEvent(QTest::Click, window->windowHandle(), static_cast<Qt::Key>(key), text, modifiers);
  QTest::qWait(20);
}

// Answers the next dialog once a user could (it is the active window, and has been heard):
// `answer` runs on it.
inline void WhenActive(std::function<void(QWidget*)> answer) {
  WhenModal([answer](QWidget* dialog) {
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::qWait(700);
    answer(dialog);
  });
}

}  // namespace qor::testing::atspi
