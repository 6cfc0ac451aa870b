// What a screen reader hears of each action in the configurator's main window, on the
// accessibility bus with a window manager (tests/support/atspi_session.sh; elsewhere the cases
// are skipped): one table of keyboard actions, each with the words it must make said and how
// often, and the read-only window as an account that may not write the store hears it.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTreeView>

#include "tests/support/atspi.h"
#include "tests/ui/main_form_run.h"
#include "ui/string_grid.h"

using namespace qor::testing::main_form;
namespace atspi = qor::testing::atspi;
using atspi::Action;
using atspi::Key;
using atspi::WhenActive;

namespace {

// The main window is active again (the window manager gives it back when a dialog closes).
void BackIn(QWidget* window) { QVERIFY(QTest::qWaitForWindowActive(window)); }

}  // namespace

class SpokenTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void eachActionIsSaidOnce();
  void theReadOnlyWindowSaysWhyNothingCanBeChanged();
};

void SpokenTest::init() {
  if (atspi::Tools().isEmpty()) QSKIP("needs the accessibility bus: run through tests/support/atspi_session.sh");
}

void SpokenTest::eachActionIsSaidOnce() {
  atspi::Listener reader;
  QVERIFY(reader.Start());
  Run run(Fixture("installation.reg"));
  QVERIFY(QTest::qWaitForWindowActive(run.form()));
  auto* view = run.find<QTreeView>("PortsView");
  auto* grid = run.find<StringGrid>("Grid");
  const std::vector<Action> actions = {
      {"Tab into the port tree", [&] { view->setFocus(Qt::TabFocusReason); }, {}, "COM1"},
      {"Right opens COM1", [&] { Key(Qt::Key_Right); }, {{"COM1: развёрнуто", 1}}},
      {"Left closes it", [&] { Key(Qt::Key_Left); }, {{"COM1: свёрнуто", 1}, {"развёрнуто", 0}}},
      {"down to the speed",
       [&] {
         view->expandAll();
         view->setCurrentIndex(run.Node(0, 2, 0));
       },
       {{"Скорость: 9600", 1}}},
      {"Enter, 19200, Enter",
       [&] {
         WhenActive([](QWidget* dialog) {
           auto* baud = dialog->findChild<QComboBox*>("BaudBox");
           baud->setCurrentIndex(baud->findText("19200"));
           Key(Qt::Key_Return);
         });
         Key(Qt::Key_Return);
         BackIn(run.form());
       },
       {{"Скорость: 19200", 1}, {"QorSerialCfg", 1}},  // the window said once, as it is back
       "Скорость: 19200"},
      {"Shift+F10, Escape",
       [&] {
         view->setCurrentIndex(run.Node(0));
         Key(Qt::Key_F10, Qt::ShiftModifier);
         QVERIFY(WaitFor([&] { return run.form()->PortMenu->isVisible(); }));
         Key(Qt::Key_Escape);
         BackIn(run.form());
       },
       {{"Монитор порта", 1}, {"QorSerialCfg", 1}},
       "COM1"},
      {"to the button, Space, Отмена",
       [&] {
         run.find<QAbstractButton>("EnableComBtn")->setFocus(Qt::TabFocusReason);
         bool connected_while_asked = false;
         WhenActive([&](QWidget* box) {
           // While the question is open the port is still connected, on the bus too.
           auto* button = run.find<QAbstractButton>("EnableComBtn");
           connected_while_asked = button->isChecked() && QAccessible::queryAccessibleInterface(button)->state().checked;
           QTest::mouseClick(box->findChild<QPushButton*>("CancelBtn"), Qt::LeftButton);
         });
         Key(Qt::Key_Space);
         BackIn(run.form());
         QVERIFY2(connected_while_asked, "the button said the port was disconnected before the question was answered");
       },
       {{"Порт подключён не отмечен", 0}, {"Отключить этот порт?", 1}}},
      {"Ctrl+Tab to the tables page",
       [&] { Key(Qt::Key_Tab, Qt::ControlModifier); },
       {{"Выход", 0}, {"Сохранить настройки", 0}, {"Таблицы перекодировок", 1}},
       "Добавить таблицу"},
      {"Space on «Добавить таблицу»", [&] { Key(Qt::Key_Space); }, {{"Добавлена таблица №4; показана таблица №1", 1}}},
      {"Tab to «Удалить таблицу», Space, OK",
       [&] {
         Key(Qt::Key_Tab);
         WhenActive([](QWidget* box) { QTest::mouseClick(box->findChild<QPushButton*>("OKBtn"), Qt::LeftButton); });
         Key(Qt::Key_Space);
         BackIn(run.form());
       },
       {{"Удалена таблица №1; показана таблица №2", 1}}},
      {"«Заполнить из кодовой страницы...», 41 42 4G typed as a sample, Tab, Отмена",
       [&] {
         run.find<QAbstractButton>("CodePageBtn")->setFocus(Qt::TabFocusReason);
         QString typed;
         WhenActive([&typed](QWidget* dialog) {
           auto* sample = dialog->findChild<QLineEdit*>("SampleEdit");
           sample->setFocus(Qt::TabFocusReason);
           QTest::qWait(1500);  // the field heard before anything is typed in it
           for (const QChar c : QStringLiteral("41 42 4G")) Key(Qt::Key_unknown, Qt::NoModifier, QString(c));
           QTest::qWait(700);
           typed = sample->text();
           Key(Qt::Key_Tab);  // the field is left: what it holds is judged
           QTest::qWait(700);
           QTest::mouseClick(dialog->findChild<QPushButton*>("CancelBtn"), Qt::LeftButton);
         });
         Key(Qt::Key_Space);
         BackIn(run.form());
         QCOMPARE(typed, QString("41 42 4G"));
       },
       // Not the first digit of each byte as it is typed; the one that is no byte, once.
       {{"не байт в шестнадцатеричном виде", 1}, {"\"4\" - не байт", 0}, {"\"4G\" - не байт в шестнадцатеричном виде", 1}}},
      {"into the grid", [&] { grid->setFocus(Qt::TabFocusReason); }, {{"[table cell]", 0}}, "байт 00"},
      {"to byte 41, F2, Ж, Enter",
       [&] {
         grid->setCurrentCell(5, 2);
         Key(Qt::Key_F2);
         QTest::qWait(300);  // as long as a user listens to the field
         Key(Qt::Key_unknown, Qt::NoModifier, QStringLiteral("Ж"));
         Key(Qt::Key_Return);
       },
       {{"байт 41 знак, которым показывается этот байт", 1}, {"Ж байт 41", 1}},
       "Ж байт 41"},
      {"Space on «Сохранить настройки»",
       [&] {
         run.find<QAbstractButton>("SaveBtn")->setFocus(Qt::TabFocusReason);
         Key(Qt::Key_Space);
       },
       {{"Настройки сохранены", 1}}},
      {"back to the ports, the button, Space, OK",
       [&] {
         QCOMPARE(run.Ports().front(), QString("COM1[1,1,19200,8,нет,1,нет]"));
         run.ShowPortsPage();
         view->setCurrentIndex(run.Node(0));
         view->expand(run.Node(0));
         run.find<QAbstractButton>("EnableComBtn")->setFocus(Qt::TabFocusReason);
         WhenActive([](QWidget* box) { QTest::mouseClick(box->findChild<QPushButton*>("OKBtn"), Qt::LeftButton); });
         Key(Qt::Key_Space);
         BackIn(run.form());
       },
       {{"Отключить этот порт?", 1}}},
  };
  const QStringList problems = atspi::Hear(reader, actions);
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
  // A port without values is not open, on the bus either.
  QCOMPARE(run.Ports().front(), QString("COM1[]"));
  QVERIFY(!view->isExpanded(run.Node(0)));
  QAccessibleInterface* com1 = QAccessible::queryAccessibleInterface(view)->tableInterface()->cellAt(0, 0);
  QVERIFY(com1 && com1->text(QAccessible::Name) == "COM1" && !com1->state().expanded);
  // The tree's header is hidden, and has no number to read either.
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(view);
  for (int i = 0; i < tree->childCount(); ++i) {
    if (tree->child(i)->role() == QAccessible::ColumnHeader) QCOMPARE(tree->child(i)->text(QAccessible::Name), QString());
  }
}

void SpokenTest::theReadOnlyWindowSaysWhyNothingCanBeChanged() {
  atspi::Listener reader;  // started before the run goes on as an account that may not write
  QVERIFY(reader.Start());
  const qsizetype from_start = reader.Events().size();
  Run run(Fixture("installation.reg"), {}, /*may_write=*/false);
  QVERIFY(QTest::qWaitForWindowActive(run.form()));
  auto* view = run.find<QTreeView>("PortsView");
  auto* grid = run.find<StringGrid>("Grid");
  const QString why = QString::fromStdString(*run.form()->model().readOnly);
  const std::vector<Action> actions = {
      {"the window opens", [] { QTest::qWait(800); }, {{"Настройки открыты только для чтения: ", 1}}},
      {"Tab from «Выход»",
       [&] {
         run.find<QAbstractButton>("ExitBtn")->setFocus(Qt::TabFocusReason);
         Key(Qt::Key_Tab);
       },
       {{"Недоступны: «Подключить порт», «Добавить таблицу»", 1}},
       "Настройки открыты только для чтения: "},
      {"Enter on «Камера: 1»",
       [&] {
         view->setFocus(Qt::TabFocusReason);
         view->expandAll();
         view->setCurrentIndex(run.Node(0, 0, 0));
         ModalWatch no_dialog;
         Key(Qt::Key_Return);
         QTest::qWait(300);
         QCOMPARE(no_dialog.count(), 0);
       },
       {{"Настройки открыты только для чтения, изменить их нельзя: ", 1}}},
      {"F2 on it", [&] { Key(Qt::Key_F2); }, {{"изменить их нельзя", 1}}},
      {"F2 in the grid",
       [&] {
         run.ShowTablesPage();
         grid->setFocus(Qt::TabFocusReason);
         Key(Qt::Key_F2);
       },
       {{"изменить их нельзя", 1}}},
      {"a letter typed in the grid",
       [&] { Key(Qt::Key_A, Qt::NoModifier, QStringLiteral("a")); },
       {{"изменить их нельзя", 1}}},
  };
  const QStringList problems = atspi::Hear(reader, actions);
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
  // The reason is the store's own words, in both sayings.
  QVERIFY2(atspi::TimesSaid(reader.Said(from_start), why) >= 2, qPrintable(reader.Said(from_start).join(" / ")));
  QVERIFY(!grid->cellEditor(1, 1));
}

QOR_QTEST_MAIN(SpokenTest)
#include "spoken_test.moc"
