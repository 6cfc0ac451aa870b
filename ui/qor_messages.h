// The configurator's one confirmation box: a small modal window with a one-line message, a chosen
// set of the buttons OK, Cancel, Yes and No, and an optional timeout shown by a progress bar.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qor::ui {

// Bits of MessageFlags; every other bit is ignored.
inline constexpr std::int32_t kShowCancel = 1;
inline constexpr std::int32_t kYesNoInsteadOfOk = 4;

// Result codes of ShowMessageForm.
inline constexpr std::int32_t kResultNone = 0;  // closed without a button
inline constexpr std::int32_t kResultOk = 1;
inline constexpr std::int32_t kResultCancel = 2;  // also the timeout
inline constexpr std::int32_t kResultYes = 6;
inline constexpr std::int32_t kResultNo = 7;

// The designed client area; the buttons are placed from its width before the text is set.
inline constexpr int kMessageClientWidth = 345;
inline constexpr int kMessageClientHeight = 113;

class TMessageForm : public QDialog {
  Q_OBJECT

 public:
  explicit TMessageForm(QWidget* owner = nullptr);

  QPushButton* NoBtn;
  QPushButton* YesBtn;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  QLabel* StaticText;
  QTimer* Timer;
  QProgressBar* ProgressBar;
  std::int32_t ResultCode = kResultNone;

  void NoBtnClick();
  void YesBtnClick();
  void OKBtnClick();
  void CancelBtnClick();
  void TimerTimer();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // A button's answer: the result code, and the end of the modal display.
  void Answer(std::int32_t code);
};

// Shows the box modally and gives the result code. timeout > 0 closes it with code 2 after
// 9 * timeout - 1 ticks of 110 ms. The caption is shown after three spaces.
std::int32_t ShowMessageForm(std::int32_t timeout, std::string text, std::string caption, std::int32_t flags);

}  // namespace qor::ui
