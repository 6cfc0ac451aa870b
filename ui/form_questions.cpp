// The main window's questions before it writes over something (form_questions.h).
#include "ui/form_questions.h"

#include <QMessageBox>
#include <QPushButton>

namespace qor::ui {
namespace {

// A button of `box` with its caption and role, named for tests and screen readers.
QPushButton* NamedButton(QMessageBox& box, const QString& caption, QMessageBox::ButtonRole role, const char* name) {
  QPushButton* button = box.addButton(caption, role);
  button->setObjectName(name);
  return button;
}

}  // namespace

QString DescribeChanges(const store::SettingsChanges& changes) {
  QString text;
  // Adds one line for a kind of change, or nothing when it has no names. Long lists are cut: ten
  // names give the first eight, then " и ещё 2".
  const auto line = [&text](const char* what, const std::vector<std::string>& names) {
    if (names.empty()) return;
    constexpr std::size_t kShown = 8;
    QStringList shown;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) shown << QString::fromStdString(names[i]);
    text += QString::fromUtf8(what) + shown.join(QStringLiteral(", "));
    if (names.size() > kShown) text += QStringLiteral(" и ещё %1").arg(names.size() - kShown);
    text += QStringLiteral(".\n");
  };
  line("Изменены: ", changes.changed);
  line("Добавлены: ", changes.added);
  line("Удалены: ", changes.removed);
  // Changes outside the named settings are mentioned when no names were listed, so an empty result
  // means that `changes` reports nothing at all.
  if (changes.elsewhere && text.isEmpty()) text = QStringLiteral("Изменено другое содержимое файла настроек.\n");
  return text;
}

SharedTableAnswer AskAboutSharedTable(QWidget* parent, int table, const QStringList& sharing, const QString& port,
                                      const store::CodePage& page) {
  // The number fills %1 first; the three strings then replace %2 to %4 in a single pass, so a
  // percent sign and digit inside a port's name or a page's title stay as they are. The title is
  // passed with its length because it is not relied on to end in a zero.
  QMessageBox box(QMessageBox::Question, QStringLiteral("QorSerialCfg"),
                  QStringLiteral("Таблицу %1 используют и другие порты: %2.\nЗаполнить для порта %3 новую таблицу "
                                 "из кодовой страницы %4, не меняя их таблицу?")
                      .arg(table)
                      .arg(sharing.join(QStringLiteral(", ")), port,
                           QString::fromUtf8(page.title.data(), static_cast<qsizetype>(page.title.size()))),
                  QMessageBox::NoButton, parent);
  box.setObjectName("SharedTableBox");
  QPushButton* fresh = NamedButton(box, QStringLiteral("Новая таблица"), QMessageBox::YesRole, "NewTableBtn");
  QPushButton* shared = NamedButton(box, QStringLiteral("Изменить общую"), QMessageBox::NoRole, "ChangeSharedBtn");
  QPushButton* cancel = NamedButton(box, QStringLiteral("Отмена"), QMessageBox::RejectRole, "CancelBtn");
  box.setDefaultButton(fresh);
  // Closing the box by its window button counts as this button too, so leaving without a choice
  // comes out as kCancel.
  box.setEscapeButton(cancel);
  box.exec();
  // With custom buttons the value of exec() does not tell which was pressed, so the pointers are
  // compared. The box owns the buttons, and they live until this function returns.
  return box.clickedButton() == fresh    ? SharedTableAnswer::kNewTable
         : box.clickedButton() == shared ? SharedTableAnswer::kChangeShared
                                         : SharedTableAnswer::kCancel;
}

// Blocks until the box is closed. Enter pressed at once, Escape and the window's close button all
// give false; true needs a deliberate choice of Да.
bool AskYesNo(QWidget* parent, const char* name, const QString& text) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("QorSerialCfg"), text, QMessageBox::NoButton, parent);
  box.setObjectName(name);
  QPushButton* yes = NamedButton(box, QStringLiteral("Да"), QMessageBox::YesRole, "YesBtn");
  QPushButton* no = NamedButton(box, QStringLiteral("Нет"), QMessageBox::NoRole, "NoBtn");
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

}  // namespace qor::ui
