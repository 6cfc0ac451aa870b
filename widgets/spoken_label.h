// What a screen reader hears of both programs' windows without going anywhere.
//
// SpokenLabel is a label whose text a screen reader also hears unasked when `Announce` says it
// has news. On Linux it is a notification to the accessibility bus, which screen readers speak
// when it shows; elsewhere it is a status bar, which a screen reader reads on its "read the status
// bar" command. Tab reaches it while it has a text, so that it can be read again. A label whose
// text runs on (a countdown, a progress) can be told to be spoken at most every so often: its
// accessible name then follows the text no more often than that, while the text shows every
// change. Its description is what its tooltip says beyond its text, so that nothing is said twice.
//
// ShowAsFrame makes a top-level window a frame to assistive technology, as windows with a title
// bar are, rather than a plain pane.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

namespace qor::widgets {

class SpokenLabel : public QLabel {
  Q_OBJECT

 public:
  explicit SpokenLabel(QWidget* parent = nullptr);

  // The text shown; a screen reader is told of it now, or, if the label speaks at most every so
  // often, once that time has passed since it was last told.
  void Say(const QString& text);
  // The text, and tells assistive technology that it is worth saying now: by the name change
  // alone while the label has the focus (a screen reader says that), else as news.
  void SayNow(const QString& text);
  // The same for `words` in place of the text shown, which stays as it is (the words say more
  // than the line shows, or say it another way). Tab there reads the words until the next text.
  void SayInsteadNow(const QString& words);
  // A text that runs on (a countdown, a progress): shown at every change, its first text said as
  // news at once, the next ones at most every SpeakAtMostEvery, the last once that time has
  // passed. Any other saying ends the progress.
  void SayProgress(const QString& text);
  // SayNow, unless the label already shows that text: a state that stays is said once.
  void SayIfNew(const QString& text) {
    if (text != this->text()) SayNow(text);
  }
  // Tells assistive technology that the text it has is worth saying now.
  void Announce();
  // The same once its window has shown and is there to be heard from (a notification that shows
  // with its window is not spoken); at once where it shows already.
  void AnnounceWhenShown();
  // How long after its window shows a label is first said.
  static constexpr int kFirstWordDelay = 500;
  // Its accessible name follows the text at most every `ms` (0: at once, the default).
  void SpeakAtMostEvery(int ms) { interval_ = ms; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The accessible name follows the text (pending_'s end), a progress's said as news.
  void Tell();
  // The accessible name becomes `name`; whether it changed.
  bool TellAs(const QString& name);
  // Whether the name is to follow later, SpeakAtMostEvery not being over (pending_ then runs).
  bool HeldBack();
  void EndProgress();
  // Says the name as news, unless the label has the focus and its name just changed.
  void SayTold(bool changed);
  bool in_progress_ = false;   // SayProgress has said this progress's first text
  bool progress_due_ = false;  // the pending name is a progress's, said as news when it comes
  bool just_shown_ = false;  // showing is news by itself: said with the text it has by then
  bool announce_when_shown_ = false;
  bool deferred_ = false;  // news told as the window came, to be said once it is there
  int interval_ = 0;
  QElapsedTimer told_;
  QTimer pending_;
};

void ShowAsFrame(QWidget* window);
// Makes `place` (a page of a tab widget, say) a named group to assistive technology, whose name a
// screen reader says when the focus comes into it.
void ShowAsPlace(QWidget* place, const QString& name);

}  // namespace qor::widgets
