#include "widgets/fit_on_screen.h"

#include <QScreen>
#include <algorithm>

namespace qor::widgets {

void FitOnScreen(QWidget* window) {
  const QScreen* screen = window->screen();
  if (!screen) return;
  const QRect free = screen->availableGeometry();
  // Before the window system has framed it, its frame is not known: room for a title bar and
  // borders is kept.
  QMargins frame(window->geometry().left() - window->frameGeometry().left(),
                 window->geometry().top() - window->frameGeometry().top(),
                 window->frameGeometry().right() - window->geometry().right(),
                 window->frameGeometry().bottom() - window->geometry().bottom());
  if (frame.isNull()) frame = QMargins(8, 32, 8, 8);
  const QSize room(free.width() - frame.left() - frame.right(), free.height() - frame.top() - frame.bottom());
  const QSize size(std::max(window->minimumWidth(), std::min(window->width(), room.width())),
                   std::max(window->minimumHeight(), std::min(window->height(), room.height())));
  if (size != window->size()) window->resize(size);
  // pos() is where the frame's corner is.
  const int outer_width = size.width() + frame.left() + frame.right();
  const int outer_height = size.height() + frame.top() + frame.bottom();
  const int x = std::clamp(window->x(), free.left(), std::max(free.left(), free.right() + 1 - outer_width));
  const int y = std::clamp(window->y(), free.top(), std::max(free.top(), free.bottom() + 1 - outer_height));
  if (QPoint(x, y) != window->pos()) window->move(x, y);
}

}  // namespace qor::widgets
