#include "ui/qor_messages.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <climits>

#include "ui/screen.h"

namespace qor::ui {
namespace {

constexpr int kTickMs = 110;
constexpr int kProgressHeight = 13;
constexpr int kTextMargin = 50;

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int left) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setGeometry(left, 36, 72, 22);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TMessageForm::TMessageForm(QWidget* owner) : QDialog(owner) {
  setObjectName("MessageForm");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  setFont(font);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);

  NoBtn = MakeButton(this, "NoBtn", QStringLiteral("Нет"), 96);
  YesBtn = MakeButton(this, "YesBtn", QStringLiteral("Да"), 16);
  OKBtn = MakeButton(this, "OKBtn", QStringLiteral("OK"), 173);
  CancelBtn = MakeButton(this, "CancelBtn", QStringLiteral("Отмена"), 253);
  connect(NoBtn, &QPushButton::clicked, this, &TMessageForm::NoBtnClick);
  connect(YesBtn, &QPushButton::clicked, this, &TMessageForm::YesBtnClick);
  connect(OKBtn, &QPushButton::clicked, this, &TMessageForm::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &TMessageForm::CancelBtnClick);
  // Tab walks the buttons as they stand, left to right.
  setTabOrder(YesBtn, NoBtn);
  setTabOrder(NoBtn, OKBtn);
  setTabOrder(OKBtn, CancelBtn);

  StaticText = new QLabel(this);
  StaticText->setObjectName("StaticText");
  QFont text_font("MS Sans Serif");
  text_font.setPixelSize(13);
  StaticText->setFont(text_font);
  StaticText->setAlignment(Qt::AlignCenter);
  StaticText->move(17, 0);

  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(kTickMs);
  connect(Timer, &QTimer::timeout, this, &TMessageForm::TimerTimer);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setMinimum(0);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);

  setFixedSize(kMessageClientWidth, kMessageClientHeight);
}

void TMessageForm::Answer(std::int32_t code) {
  ResultCode = code;
  done(code);
}

void TMessageForm::NoBtnClick() { Answer(kResultNo); }
void TMessageForm::YesBtnClick() { Answer(kResultYes); }
void TMessageForm::OKBtnClick() { Answer(kResultOk); }
void TMessageForm::CancelBtnClick() { Answer(kResultCancel); }

void TMessageForm::TimerTimer() {
  // Kept above other windows on every tick, with or without a timeout; raised only, so that the
  // keyboard stays with whatever window the user works in.
  raise();
  if (ProgressBar->isHidden()) return;
  ProgressBar->setValue(ProgressBar->value() + 1);
  if (ProgressBar->value() >= ProgressBar->maximum() - 1) {
    ResultCode = kResultCancel;
    close();
  }
}

void TMessageForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  activateWindow();  // once, when it appears
}

void TMessageForm::keyPressEvent(QKeyEvent* event) {
  // Enter presses the button that has the focus; the default button answers it only while no
  // other button has the focus (Space presses the focused button by itself).
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* target = focused && focused->isVisible() ? focused : (YesBtn->isDefault() ? YesBtn : OKBtn);
    target->click();
    event->accept();
    return;
  }
  // Escape answers like the cancel button on show: Cancel where it is shown (also with Yes and
  // No, so that Escape always refuses), else No; with OK alone it does nothing.
  if (event->key() == Qt::Key_Escape) {
    if (!CancelBtn->isHidden()) {
      CancelBtn->click();
    } else if (!NoBtn->isHidden()) {
      NoBtn->click();
    }
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TMessageForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ProgressBar->setGeometry(0, height() - kProgressHeight, width(), kProgressHeight);
}

std::int32_t ShowMessageForm(std::int32_t timeout, std::string text, std::string caption, std::int32_t flags) {
  TMessageForm form;
  const bool yes_no = (flags & kYesNoInsteadOfOk) != 0;
  form.OKBtn->setVisible(!yes_no);
  form.CancelBtn->setVisible((flags & kShowCancel) != 0);
  form.NoBtn->setVisible(yes_no);
  form.YesBtn->setVisible(yes_no);
  QPushButton* default_button = yes_no ? form.YesBtn : form.OKBtn;
  default_button->setDefault(true);
  default_button->setFocus();  // as on the platform the program comes from

  int w = form.width();
  for (QPushButton* button : {form.CancelBtn, form.OKBtn, form.NoBtn, form.YesBtn}) {
    if (button->isHidden()) continue;
    w -= button->width() + 10;
    button->move(w, button->y());
  }

  form.setWindowTitle(QStringLiteral("   ") + QString::fromStdString(caption));
  form.setAccessibleName(QString::fromStdString(caption));  // said without the title's leading spaces
  form.StaticText->setText(QString::fromStdString(text));
  form.StaticText->adjustSize();
  // The client keeps its designed size at the least; a longer text widens it.
  form.setFixedSize(std::max(kMessageClientWidth, form.StaticText->width() + kTextMargin), kMessageClientHeight);
  CentreOnScreen(&form);

  form.Timer->start();
  if (timeout > 0) {
    form.ProgressBar->setVisible(true);
    form.ProgressBar->setMaximum(static_cast<int>(std::min<std::int64_t>(9LL * timeout, INT32_MAX)));
  } else {
    form.ProgressBar->setVisible(false);
  }
  form.exec();
  form.Timer->stop();
  return form.ResultCode;
}

}  // namespace qor::ui
