// Helpers for the offscreen Qt tests: act on a modal window once it is up, wait for a condition.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

namespace qor::testing {

// Polls every few milliseconds until a modal window other than `except` is active, then runs
// `act` on it once. Call before the code that opens the window.
inline void WhenModal(std::function<void(QWidget*)> act, QWidget* except = nullptr) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act), except] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == except) return;
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start();
}

// Waits up to `ms` for `done`, processing events.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QTest::qWait(5);
  }
  return true;
}

}  // namespace qor::testing

