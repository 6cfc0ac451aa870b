// Window placement and sizing shared by the configurator's windows.
#pragma once

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <functional>
#include <utility>

namespace qor::ui {

// Centres `window` on the primary screen's free area (its size as it is now).
inline void CentreOnScreen(QWidget* window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    window->move(screen->availableGeometry().center() - window->rect().center());
  }
}

// Runs `fit` each time `widget` is about to be shown. Sizes that depend on this system's fonts
// are measured then, not when the widget is made, so that start-up loads only the fonts of what
// the first window shows.
class FitWhenShown : public QObject {
 public:
  FitWhenShown(QWidget* widget, std::function<void()> fit) : QObject(widget), fit_(std::move(fit)) {
    widget->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched == parent()) fit_();
    return false;
  }

 private:
  std::function<void()> fit_;
};

}  // namespace qor::ui
