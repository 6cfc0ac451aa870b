// Window placement shared by the configurator's dialogs.
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace qor::ui {

// Centres `window` on the primary screen's free area (its size as it is now).
inline void CentreOnScreen(QWidget* window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    window->move(screen->availableGeometry().center() - window->rect().center());
  }
}

}  // namespace qor::ui
