#include "ui/port_tree_view.h"

#include <QFocusEvent>
#include <QTimer>

namespace qor::ui {

void PortTreeView::focusInEvent(QFocusEvent* event) {
  QTreeView::focusInEvent(event);
  // After the view's own focus, which is told once this returns.
  QTimer::singleShot(0, this, &PortTreeView::SayCurrent);
}

void PortTreeView::SayCurrent() {
  // Said as the view says a new current node: a focus on it.
  if (hasFocus() && currentIndex().isValid()) QTreeView::currentChanged(currentIndex(), currentIndex());
}

}  // namespace qor::ui
