// The port tree's view: its current node is said whenever it takes the focus.
#pragma once

#include <QTreeView>

#include "ui/focus_says_current.h"

namespace qor::ui {

class PortTreeView : public FocusSaysCurrent<QTreeView> {
 public:
  using FocusSaysCurrent<QTreeView>::FocusSaysCurrent;
};

}  // namespace qor::ui
