// Saves a picture of a window as it is on the screen, its frame (title bar) included, as
// <folder>/<name>.png; says on standard output whether it was saved.
#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cstdio>

namespace qor::tools {

inline bool SaveWindowPicture(QWidget* window, const QString& folder, const QString& name) {
  const QRect frame = window->frameGeometry();
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  const QString path = QDir(folder).filePath(name + ".png");
  const bool saved = shot.save(path);
  std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(path));
  return saved;
}

}  // namespace qor::tools
