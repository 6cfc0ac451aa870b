// "Определить параметры линии": the readings of a line's traffic, ranked, the most likely first,
// each with its speed, framing, code page, how sure it is and the text as it reads. "Применить"
// hands the chosen one to the port's settings; a speed the port's settings do not offer, or a
// port that is not connected, is shown but cannot be applied, and the note says why. A parity the
// port cannot tell is applied as the port's own, and the note says so.
#pragma once

#include <QDialog>
#include <vector>

#include "store/line_detect.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace qor::widgets {
class SpokenLabel;
}

namespace qor::ui {

class TLineDetectDlg : public QDialog {
  Q_OBJECT

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void apply(const store::LineCandidate& chosen);

 public:
  explicit TLineDetectDlg(QWidget* owner = nullptr);

  // Shows `ranked` for `port`; `connected` says whether the port has settings to write into,
  // `readOnly` why no settings may be written ("": they may): the readings stay to be read then.
  void SetCandidates(const QString& port, const store::Detection& found, bool connected, const QString& readOnly = {});
  const std::vector<store::LineCandidate>& candidates() const { return candidates_; }
  // The candidate of the current row, or nothing.
  const store::LineCandidate* Chosen() const;

  QLabel* SummaryLabel;  // port, time listened, bytes heard
  QTableWidget* CandidatesList;
  widgets::SpokenLabel* NoteLabel;  // why the chosen reading cannot be applied, or what of it is kept as
                                    // it was; said again for Enter that applies nothing
  QPushButton* ApplyBtn;
  QPushButton* CloseBtn;

 private:
  void RowChanged();
  void ApplyBtnClick();

  std::vector<store::LineCandidate> candidates_;
  bool connected_ = false;
  QString read_only_;
};

}  // namespace qor::ui
