// A window made to fit the screen it opens on: no larger than the screen's free area, and moved
// into it, its title bar included, so that nothing of it runs off the screen.
#pragma once

#include <QWidget>

namespace qor::widgets {

void FitOnScreen(QWidget* window);

}  // namespace qor::widgets
