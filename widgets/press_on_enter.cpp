/*
 * One event filter, a child of the window and so deleted with it, turns a plain Enter on its
 * buttons into a click.
 */
#include "widgets/press_on_enter.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace qor::widgets {
namespace {

class EnterPresses : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Keypad Enter arrives with KeypadModifier, so that alone is allowed; Ctrl+Enter passes on
    // unhandled.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->modifiers() & ~Qt::KeypadModifier) return false;
    // The cast holds because PressOnEnter installs the filter on buttons only.
    auto* button = static_cast<QAbstractButton*>(watched);
    if (!button->isEnabled()) return false;
    button->animateClick();
    return true;
  }
};

}  // namespace

void PressOnEnter(QWidget* window) {
  auto* filter = new EnterPresses(window);
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) button->installEventFilter(filter);
}

}  // namespace qor::widgets
