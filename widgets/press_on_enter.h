// Enter presses the focused button of a window that is not a dialog (in a dialog Qt's default
// button takes Enter), as Space does: keyboard users expect both.
#pragma once

#include <QWidget>

namespace qor::widgets {

// For every button in `window` now.
void PressOnEnter(QWidget* window);

}  // namespace qor::widgets
