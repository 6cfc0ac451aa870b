// The port tree's view as a screen reader follows it: whenever the view takes the focus (Tab, or
// back from a dialog or another window), its current node is said after the view itself, with the
// text it has now; the view alone would leave the reader on the tree's name.
#pragma once

#include <QTreeView>

namespace qor::ui {

class PortTreeView : public QTreeView {
  Q_OBJECT

 public:
  using QTreeView::QTreeView;

 protected:
  void focusInEvent(QFocusEvent* event) override;

 private:
  void SayCurrent();
};

}  // namespace qor::ui
