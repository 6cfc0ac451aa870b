// The main window where the settings may only be read: the editing controls off, the reason
// beside the save button, and the relaunch with administrator rights where one cures it.
#include "ui/main_form.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "ui/string_grid.h"
#include "widgets/spoken_label.h"

namespace qor::ui {
namespace {

// The shield that marks an action needing administrator rights: the style's own (Windows'), or
// where a style has none, one drawn in the same spirit.
QIcon ShieldIcon(const QStyle* style) {
  QIcon shield = style->standardIcon(QStyle::SP_VistaShield);
  if (!shield.isNull()) return shield;
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath outline;
  outline.moveTo(8, 1);
  outline.lineTo(14, 3);
  outline.lineTo(14, 8);
  outline.cubicTo(14, 12, 11, 14, 8, 15);
  outline.cubicTo(5, 14, 2, 12, 2, 8);
  outline.lineTo(2, 3);
  outline.closeSubpath();
  painter.fillPath(outline, QColor(31, 95, 191));
  painter.setPen(QPen(QColor(16, 48, 112), 1));
  painter.drawPath(outline);
  painter.fillRect(QRectF(8, 3, 5, 5), QColor(250, 200, 40));
  painter.fillRect(QRectF(3, 8, 5, 5), QColor(250, 200, 40));
  return QIcon(pixmap);
}
}  // namespace

// The read-only label's height as designed: three lines.
constexpr int kRightsLabelHeight = 44;
constexpr int kActionNoteHeight = 20;

void TMainForm::ShowReadOnly() {
  for (QWidget* control : std::initializer_list<QWidget*>{InsBtn, DelBtn, LoadFileBtn, CodePageBtn, EnableComBtn}) {
    control->setEnabled(false);
  }
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->installEventFilter(this);  // an edit tried there is refused aloud
  Grid->viewport()->installEventFilter(this);
  const QString why = QString::fromStdString(*model_.readOnly);
  // Where a relaunch cures it, the cure is the reason; otherwise the store's own words (whose
  // account owns it) are.
  const QString text = QStringLiteral("Настройки открыты только для чтения: ") +
                       (launcher_ ? QStringLiteral("нужны права администратора.") : why);
  // A long path may break after each of its separators (a zero-width space there); the label
  // takes the lines it needs, and the window grows by them: nothing of it is cut off. A screen
  // reader gets the text as it is.
  QString shown = text;
  shown.replace(QLatin1Char('/'), QStringLiteral("/\u200B")).replace(QLatin1Char('\\'), QStringLiteral("\\\u200B"));
  RightsLabel->setText(shown);
  RightsLabel->setAccessibleName(text);
  RightsLabel->setToolTip(why);
  // The controls that are off cannot take the focus to say so; the label names them.
  RightsLabel->setAccessibleDescription(
      (launcher_ ? why + QStringLiteral(". ") : QString()) +
      QStringLiteral("Недоступны: «Подключить порт», «Добавить таблицу», «Удалить таблицу», «Загрузить из файла», "
                     "«Заполнить из кодовой страницы...»; значения портов и ячейки таблиц не изменить."));
  RightsLabel->setFocusPolicy(Qt::StrongFocus);  // Tab reaches it, to hear it again
  const int width = launcher_ ? 282 : 520;
  const int height = std::max(kRightsLabelHeight, RightsLabel->heightForWidth(width));
  RightsLabel->setGeometry(8, 563, width, height);
  // What the tree's keys did is said below it, in a line of its own.
  ActionNote->setGeometry(8, 563 + height, width, kActionNoteHeight);
  setFixedSize(kFormWidth, kFormHeight + height - kRightsLabelHeight + kActionNoteHeight);
  RightsLabel->setVisible(true);
  RelaunchBtn->setVisible(bool(launcher_));
  const QIcon shield = launcher_ ? ShieldIcon(style()) : QIcon();
  RelaunchBtn->setIcon(shield);
  SaveBtn->setIcon(shield);
}

QString TMainForm::RefusalText() const {
  return QStringLiteral("Настройки открыты только для чтения, изменить их нельзя: ") +
         QString::fromStdString(model_.readOnly.value_or(""));
}

bool TMainForm::RefuseEdit() {
  if (!model_.readOnly) return false;
  ShowError(RefusalText());
  return true;
}

void TMainForm::SayRefused() {
  // Said from the label, which a screen reader asks after the news: it keeps the words, which
  // Tab there reads again.
  RightsLabel->SayInsteadNow(RefusalText());
}

void TMainForm::SetRelaunch(Launcher launcher, QStringList arguments) {
  launcher_ = std::move(launcher);
  arguments_ = std::move(arguments);
  if (model_.readOnly) ShowReadOnly();
}

void TMainForm::RelaunchBtnClick() {
  if (!launcher_) return;
  ShellStart start{QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdU16String(), u"runas", {},
                   static_cast<std::uintptr_t>(winId())};
  for (const QString& argument : arguments_) start.arguments.push_back(argument.toStdU16String());
  std::string why;
  switch (launcher_(start, why)) {
    case StartOutcome::kStarted:
      // Nothing here can be unsaved: editing was refused.
      closing_by_exit_ = true;
      close();
      closing_by_exit_ = false;
      return;
    case StartOutcome::kDeclined:
      return;  // the prompt was declined: the window stays as it was
    case StartOutcome::kFailed:
      ShowError(QStringLiteral("Программа не перезапущена от имени администратора: ") + QString::fromStdString(why));
      return;
  }
}

}  // namespace qor::ui
