// The sender's status line: a label that a screen reader also hears, without going to it, when
// `Announce` says it has news. On Linux it is a notification to the accessibility bus, which
// screen readers speak when it shows; elsewhere it is the window's status bar, which a screen
// reader reads on its "read the status bar" command.
#pragma once

#include <QLabel>

namespace qor::feeder {

class StatusLabel : public QLabel {
  Q_OBJECT

 public:
  explicit StatusLabel(QWidget* parent = nullptr);

  // Tells assistive technology that the text is worth saying now.
  void Announce();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool just_shown_ = false;  // showing is news by itself: said with the text it has by then
};

}  // namespace qor::feeder
