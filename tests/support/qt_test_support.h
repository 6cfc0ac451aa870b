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
// `act` on it once (only on a window of that object name, when one is given). Call before the code that opens the window. The poller deletes itself once it
// has acted; a caller that expects no window must stop it (ModalWatch does).
inline QTimer* WhenModal(std::function<void(QWidget*)> act, QWidget* except = nullptr, const QString& name = {}) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act), except, name] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == except || (!name.isEmpty() && modal->objectName() != name)) return;
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start();
  return timer;
}

// Watches for modal windows while it lives, closing and counting each.
class ModalWatch {
 public:
  ModalWatch() { Arm(); }
  ModalWatch(const ModalWatch&) = delete;
  ModalWatch& operator=(const ModalWatch&) = delete;
  ~ModalWatch() {
    // Stopped now: deleted later, it would still act, on this watch gone, in a modal loop that
    // comes before control is back where it was made.
    if (timer_) {
      timer_->stop();
      timer_->deleteLater();
    }
  }
  int count() const { return count_; }

 private:
  void Arm() {
    timer_ = WhenModal([this](QWidget* w) {
      ++count_;
      w->close();
      Arm();
    });
  }
  QPointer<QTimer> timer_;
  int count_ = 0;
};

// Whether a modal window comes up within `ms` (it is closed again).
inline bool ModalAppears(int ms) {
  ModalWatch watch;
  QTest::qWait(ms);
  return watch.count() > 0;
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

