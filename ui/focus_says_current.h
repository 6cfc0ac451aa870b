// An item view as a screen reader follows it: whenever the view takes the focus (Tab, back from
// a dialog, an editor or another window), its current item is said after the view itself, with
// the text it has now, as the view says an item that becomes current; the view's own focus alone
// would leave the reader on the view's name.
#pragma once

#include <QFocusEvent>
#include <QTimer>

namespace qor::ui {

template <typename View>
class FocusSaysCurrent : public View {
 public:
  using View::View;

 protected:
  void focusInEvent(QFocusEvent* event) override {
    View::focusInEvent(event);
    // After the view's own focus, which is told once this returns.
    QTimer::singleShot(0, this, [this] {
      if (this->hasFocus() && this->currentIndex().isValid()) View::currentChanged(this->currentIndex(), this->currentIndex());
    });
  }
};

}  // namespace qor::ui
