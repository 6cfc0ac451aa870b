// The four value dialogs: each shows one group of a port's settings, preselects the current
// text, and hands back the selection when it closes, however it closes (none can be cancelled).
#pragma once

#include <QDialog>
#include <QToolButton>
#include <cstdint>
#include <string>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace qor::ui {

class TCamDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TCamDlg(QWidget* owner = nullptr);
  // Offers first..last (none when last < first), leaving out numbers whose stored form (the
  // number - 1) a 32-bit field cannot hold, and gives back the selected number's text. An empty
  // list comes with a note that says why.
  void SelectCamera(std::string& text, std::int32_t first, std::int64_t last);

  QPushButton* OKBtn;
  QFrame* Bevel;
  QComboBox* CamBox;
  QLabel* Label;
  QLabel* EmptyNote;  // shown under the list when no camera can be chosen
};

class TTableDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TTableDlg(QWidget* owner = nullptr);
  // Offers "1".."count" (none when count < 1).
  void SelectTable(std::string& text, std::int32_t count);

  QPushButton* OKBtn;
  QFrame* Bevel1;
  QComboBox* TableBox;
  QLabel* Label1;
};

class TParamDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TParamDlg(QWidget* owner = nullptr);
  // Texts not in a list select its fallback: "9600", "8", "нет", "1".
  void SelectParams(std::string& baud, std::string& dataBits, std::string& parity, std::string& stopBits);

  QPushButton* OKBtn;
  QFrame* Bevel1;
  QComboBox* BaudBox;
  QComboBox* BitsCountBox;
  QComboBox* ParityBox;
  QComboBox* StopBitsBox;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
};

// A corner button of TWriteVideoDlg. A screen reader meets the four as one group of radio buttons,
// said by their corners, of which at most one is chosen.
class CornerButton : public QToolButton {
  Q_OBJECT

 public:
  explicit CornerButton(QWidget* parent = nullptr);
};

class TWriteVideoDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TWriteVideoDlg(QWidget* owner = nullptr);
  // The four corner buttons: at most one is down; pressing the one that is down releases it.
  // Gives back the corner text of the button that is down, or "нет".
  void SelectCorner(std::string& text);

  QToolButton* SpeedButton1;
  QToolButton* SpeedButton2;
  QToolButton* SpeedButton3;
  QToolButton* SpeedButton4;

 private:
  void ButtonClicked(QToolButton* button);
};

// The index of the first item equal to `text` without regard to letter case (Cyrillic included),
// or -1.
int FindItemIgnoringCase(const QComboBox* box, const QString& text);

}  // namespace qor::ui
