// "Заполнить из кодовой страницы": the code page presets, each with a line of text as its table
// would show it, from which the user picks one for the current recoding table. With a sample (hex
// bytes typed in, or the start of a file such as a port monitor's record) every preset reads the
// sample, and the most plausible reading comes first, so that the installer picks with their eyes.
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "store/code_pages.h"
#include "widgets/spoken_label.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace qor::ui {

// A list to choose one row from, as the installer dialogs show their candidates: whole rows
// selected, one at a time, read only, no row numbers, the last column taking the rest of the
// width, no wrapping.
QTableWidget* MakeChoiceList(QWidget* parent, const char* name, const QStringList& headers);

class TCodePageDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TCodePageDlg(QWidget* owner = nullptr);

  // Shows the dialog; the chosen preset, or nothing when it was cancelled.
  const store::CodePage* ChooseCodePage();
  // Ranks the presets by `sample` (shown in SampleEdit in hexadecimal); an empty one lists them in
  // their own order, each showing the upper half of its page.
  void SetSample(std::vector<std::uint8_t> sample);
  const std::vector<std::uint8_t>& sample() const { return sample_; }

  // The most a sample holds: the start of a longer file.
  static constexpr std::size_t kMaxSample = 4096;

  QLabel* SampleLabel;
  QLineEdit* SampleEdit;
  QPushButton* SampleFileBtn;  // "Подобрать по образцу..."
  widgets::SpokenLabel* SampleNote;  // why the sample could not be taken
  QTableWidget* CandidatesList;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  QFileDialog* SampleDialog = nullptr;  // made at first use

 private:
  void SampleEdited(const QString& text);
  // Takes `text` as the sample where it is bytes, and says why not where it is not.
  void JudgeSample(const QString& text);
  void ShowSampleNote(const QString& note);
  void SampleFileBtnClick();
  void ShowCandidates();
  // Keeps `sample` (its start, kMaxSample bytes at most) and ranks the presets by it.
  void TakeSample(std::vector<std::uint8_t> sample);

  std::vector<std::uint8_t> sample_;
};

}  // namespace qor::ui
