// Window placement and sizing shared by the configurator's windows.
#pragma once

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <utility>

namespace qor::ui {

// Centres `window` on the primary screen's free area (its size as it is now).
inline void CentreOnScreen(QWidget* window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    window->move(screen->availableGeometry().center() - window->rect().center());
  }
}

// Places `window` (its size as it is now) over the middle of `over`, moved and if need be made
// smaller so that the whole window is on the free area of the screen `over` is on.
inline void PlaceOnScreen(QWidget* window, const QWidget* over) {
  const QScreen* screen = over && over->screen() ? over->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect free = screen->availableGeometry();
  // The frame around the window is known once it is shown; until then a title bar's height is allowed.
  const QSize frame = window->isVisible() ? window->frameGeometry().size() - window->size() : QSize(16, 40);
  QSize size = window->size().boundedTo(free.size() - frame).expandedTo(window->minimumSize());
  window->resize(size);
  QPoint at = over ? over->frameGeometry().center() - QPoint(size.width() / 2, size.height() / 2)
                   : free.center() - QPoint(size.width() / 2, size.height() / 2);
  at.setX(std::clamp(at.x(), free.left(), std::max(free.left(), free.right() + 1 - size.width() - frame.width())));
  at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() + 1 - size.height() - frame.height())));
  window->move(at);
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

// Escape closes `window`, as it closes a dialog, from any of its controls that has no use for it.
class CloseOnEscape : public QObject {
 public:
  explicit CloseOnEscape(QWidget* window) : QObject(window) { window->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent() || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    static_cast<QWidget*>(parent())->close();
    return true;
  }
};

}  // namespace qor::ui
