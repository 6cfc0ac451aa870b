// Every window and dialog as a screen reader meets it, through Qt's accessibility interface and,
// in a session with an accessibility bus, through AT-SPI: each control the keyboard reaches has a
// name in Russian (its own, or for a list the label that points at it); each list dialog opens on
// its list; Tab goes round every control and no list keeps it; Escape closes every window but
// the main one. Shift+F10 and the grid's place in the Tab order are in main_form_test; a port
// without its device is said in words in installer_tools_test, which makes the devices. One
// table of windows. No serial port is opened: the monitor is looked at as it stands before it
// opens one.
#include <QAccessible>
#include <QApplication>
#include <QScreen>
#include <QTreeView>
#include <cmath>
#include <functional>

#include "tests/ui/main_form_run.h"
#ifdef Q_OS_LINUX
#include <QJsonArray>

#include "tests/support/atspi.h"
#endif
#include "ui/code_page_dialog.h"
#include "ui/inset_preview.h"
#include "ui/legible_text.h"
#include "ui/line_detect_dialog.h"
#include "ui/port_monitor.h"
#include "ui/qor_messages.h"
#include "ui/string_grid.h"
#include "ui/value_dialogs.h"

using namespace qor::testing::main_form;
#ifdef Q_OS_LINUX
namespace atspi = qor::testing::atspi;
#endif

namespace {

bool HasCyrillic(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
}

// What a screen reader says a control is called: its name, or for a list whose name is its value
// on this system, the name of the label that points at it.
QString SpokenName(QWidget* widget) {
  QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
  if (!control) return {};
  QString name = control->text(QAccessible::Name);
  if (control->role() == QAccessible::ComboBox) {
    for (const auto& [label, relation] : control->relations(QAccessible::Label)) {
      if (relation & QAccessible::Label) name = label->text(QAccessible::Name) + u' ' + name;
    }
  }
  return name;
}

// The controls of `window` that Tab should reach.
QList<QWidget*> Reachable(QWidget* window) {
  QList<QWidget*> reachable;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    if (w->focusProxy()) continue;  // the proxy is the one reached
    reachable << w;
  }
  return reachable;
}

QString Described(QWidget* w) { return QStringLiteral("%1 (%2)").arg(w->objectName(), w->metaObject()->className()); }

// The controls of `window` that Tab does not reach from where the focus is: none, unless one of
// them keeps it (a list that takes Tab for itself) or the order skips one.
QStringList NotReachedByTab(QWidget* window) {
  const QList<QWidget*> reachable = Reachable(window);
  if (reachable.isEmpty()) return {};
  QApplication::setActiveWindow(window);
  if (!window->focusWidget()) reachable.front()->setFocus(Qt::TabFocusReason);
  QSet<QWidget*> visited;
  for (int i = 0; i < 2 * reachable.size() + 2 && QApplication::focusWidget(); ++i) {
    visited << QApplication::focusWidget();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QStringList missed;
  for (QWidget* w : reachable) {
    if (!visited.contains(w)) missed << Described(w);
  }
  return missed;
}

// The controls of `window` that Tab reaches and that have no Russian name, as "object: name".
QStringList Unnamed(QWidget* window) {
  QStringList unnamed;
  for (QWidget* w : Reachable(window)) {
    const QString name = SpokenName(w);
    // "OK" is the designed caption, said alike in Russian.
    if (!HasCyrillic(name) && name != u"OK") unnamed << QStringLiteral("%1: «%2»").arg(Described(w), name);
  }
  return unnamed;
}

}  // namespace

class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void everyWindowSpeaksRussianAndWorksFromTheKeyboard();
  void theGridReadsItsTableAndItsCodes();
  void theCornersAreOneGroupOfRadioButtons();
  void thePortTreeSaysEachValuesField();
  void mutedTextCanBeRead();
  void theWindowsAreFramesWhoseButtonsTakeEnter();
};

void AccessibilityTest::everyWindowSpeaksRussianAndWorksFromTheKeyboard() {
  Run run(Fixture("installation.reg"));
  // A window to look at, and what is expected of it beyond its names.
  struct Window {
    const char* what;
    std::function<void(const std::function<void(QWidget*)>&)> open;  // calls `look` with the window shown
    bool escape_closes = true;
  };
  // A dialog that runs modal: `look` runs while it is up, then it closes.
  const auto modal = [](std::function<void()> run_it, const char* focus_on = nullptr) {
    return [run_it, focus_on](const std::function<void(QWidget*)>& look) {
      bool looked = false;
      WhenModal([&](QWidget* dialog) {
        if (focus_on) {
          QVERIFY2(dialog->focusWidget() && dialog->focusWidget()->objectName() == focus_on,
                   qPrintable(QStringLiteral("%1 opens on %2").arg(dialog->objectName(),
                                                                   dialog->focusWidget() ? dialog->focusWidget()->objectName() : "nothing")));
        }
        look(dialog);
        looked = true;
        dialog->close();
      });
      run_it();
      QVERIFY(looked);
    };
  };
  const auto shown = [](std::function<QWidget*()> make) {
    return [make](const std::function<void(QWidget*)>& look) {
      QWidget* window = make();
      window->show();
      QVERIFY(QTest::qWaitForWindowExposed(window));
      look(window);
      delete window;
    };
  };
  const Window windows[] = {
      {"main window, ports page", [&](const auto& look) { look(run.form()); }, false},
      {"main window, a port chosen", [&](const auto& look) {
         run.Click(run.Node(0));
         QVERIFY(run.find<QWidget>("EnableComBtn")->isVisible());
         look(run.form());
       }, false},
      {"main window, tables page", [&](const auto& look) {
         run.ShowTablesPage();
         look(run.form());
       }, false},
      {"camera dialog", modal([] {
         TCamDlg dialog;
         std::string text = "2";
         dialog.SelectCamera(text, 1, 16);
       }, "CamBox")},
      {"table dialog", modal([] {
         TTableDlg dialog;
         std::string text = "1";
         dialog.SelectTable(text, 2);
       }, "TableBox")},
      {"parameter dialog", modal([] {
         TParamDlg dialog;
         std::string baud = "9600", bits = "8", parity = "нет", stop = "1";
         dialog.SelectParams(baud, bits, parity, stop);
       }, "BaudBox")},
      {"corner dialog", modal([] {
         TWriteVideoDlg dialog;
         std::string corner = "левый-верхний";
         dialog.SelectCorner(corner);
       })},
      {"code page dialog", shown([] { return new TCodePageDlg; })},
      {"line detection dialog", shown([] { return new TLineDetectDlg; })},
      {"port monitor", shown([] { return new TPortMonitor(SerialPortRoots{}); })},
      {"inset preview", shown([] { return new TInsetPreview; })},
      {"message box", modal([] { ShowMessageForm(0, "Сохранить изменения?", "QorSerialCfg", kYesNoInsteadOfOk | kShowCancel); })},
  };
  QStringList problems;
  for (const Window& window : windows) {
    window.open([&](QWidget* w) {
      // The window itself is said by its title, without the spaces some titles begin with.
      const QString title = QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
      if (title != title.trimmed()) problems << QStringLiteral("%1: «%2»").arg(window.what, title);
      const QStringList unnamed = Unnamed(w);
      if (!unnamed.isEmpty()) problems << QStringLiteral("%1: %2").arg(window.what, unnamed.join("; "));
#ifdef Q_OS_LINUX
      // And as a screen reader on Linux finds it, through the accessibility bus, when there is one.
      if (!atspi::Tools().isEmpty()) {
        const QJsonObject found = atspi::Walk(w);
        const QJsonArray unnamed_on_bus = found["unnamed"].toArray();
        qInfo("on the bus: %s: %d focusable, %d unnamed", window.what, found["focusable"].toInt(), int(unnamed_on_bus.size()));
        if (found.contains("error") || found["focusable"].toInt() == 0) {
          problems << QStringLiteral("%1 on the bus: %2").arg(window.what, found["error"].toString("nothing focusable found"));
        }
        for (const auto& control : unnamed_on_bus) problems << QStringLiteral("%1 on the bus: %2").arg(window.what, control.toString());
      }
#endif
      // Tab goes round every control and is kept by none; Escape closes what is not the main window.
      const QStringList missed = NotReachedByTab(w);
      if (!missed.isEmpty()) problems << QStringLiteral("%1: Tab does not reach %2").arg(window.what, missed.join(", "));
      if (window.escape_closes) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Escape);
        if (w->isVisible()) problems << QStringLiteral("%1: Escape leaves it open").arg(window.what);
      }
    });
  }
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
}

void AccessibilityTest::theGridReadsItsTableAndItsCodes() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  auto* grid = run.find<StringGrid>("Grid");
  QCOMPARE(SpokenName(grid), QString("таблица 1"));
  auto* tables = run.find<TabControl>("Tables");
  tables->RequestUserChange(1);
  QCOMPARE(SpokenName(grid), QString("таблица 2"));
  // A control byte reads as its code, as it shows; a letter as itself.
  grid->setCell(2, 2, QString(QChar(0x11)));
  grid->setCell(3, 2, QStringLiteral("Ж"));
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
  QAccessibleTableInterface* cells = table->tableInterface();
  QVERIFY(cells);
  QCOMPARE(cells->cellAt(2, 2)->text(QAccessible::Name), QString("11, шестнадцатеричный код"));
  QCOMPARE(cells->cellAt(2, 2)->text(QAccessible::Description), QString("байт 11, знак без изображения, показан своим кодом"));
  QCOMPARE(cells->cellAt(2, 3)->text(QAccessible::Name), QString("Ж"));
  QCOMPARE(cells->cellAt(2, 3)->text(QAccessible::Description), QString("байт 12"));
  // A space shows as nothing and reads as a word.
  grid->setCell(1, 3, QStringLiteral(" "));
  QCOMPARE(cells->cellAt(3, 1)->text(QAccessible::Name), QString("пробел"));
  QCOMPARE(cells->cellAt(3, 1)->text(QAccessible::Description), QString("байт 20"));
  // The headers the table interface gives are the ones the grid shows, so that byte 00 is in
  // column 00 of row 00...; the corner has none.
  QCOMPARE(cells->columnDescription(1), QString("00"));
  QCOMPARE(cells->columnDescription(16), QString("0F"));
  QCOMPARE(cells->rowDescription(1), QString("00..."));
  QCOMPARE(cells->rowDescription(16), QString("F0..."));
  QCOMPARE(cells->columnDescription(0), QString());
  // The editor a typed character opens is named after its byte.
  grid->setFocus();
  grid->setCurrentCell(5, 2);
  QTest::keyClick(grid, Qt::Key_F2);
  QWidget* editor = grid->cellEditor(2, 5);
  QVERIFY(editor);
  QCOMPARE(QAccessible::queryAccessibleInterface(editor)->text(QAccessible::Name), QString("байт 41"));
  QCOMPARE(QAccessible::queryAccessibleInterface(editor)->text(QAccessible::Description),
           QString("знак, которым показывается этот байт"));
  QTest::keyClick(editor, Qt::Key_Escape);
}

void AccessibilityTest::theCornersAreOneGroupOfRadioButtons() {
  TWriteVideoDlg dialog;
  dialog.show();
  QAccessibleInterface* corners[] = {
      QAccessible::queryAccessibleInterface(dialog.SpeedButton1), QAccessible::queryAccessibleInterface(dialog.SpeedButton2),
      QAccessible::queryAccessibleInterface(dialog.SpeedButton3), QAccessible::queryAccessibleInterface(dialog.SpeedButton4)};
  const auto chosen = [&] {
    QString said;
    for (QAccessibleInterface* corner : corners) {
      if (corner->state().checked) said += (said.isEmpty() ? "" : ", ") + corner->text(QAccessible::Name);
    }
    return said;
  };
  for (QAccessibleInterface* corner : corners) {
    QCOMPARE(corner->role(), QAccessible::RadioButton);
    QVERIFY(corner->state().checkable);
    QVERIFY(corner->actionInterface());
  }
  QCOMPARE(chosen(), QString());
  // A screen reader's press chooses a corner and releases the one chosen before; pressing the
  // chosen one releases it, as clicks do.
  corners[2]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QCOMPARE(chosen(), QString("угол правый-верхний"));
  corners[1]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QCOMPARE(chosen(), QString("угол левый-нижний"));
  QVERIFY(dialog.SpeedButton2->isChecked() && !dialog.SpeedButton3->isChecked());
  corners[1]->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QCOMPARE(chosen(), QString());

  // One named group of four, whose chosen corner is marked besides its fill.
  for (QAccessibleInterface* corner : corners) {
    QCOMPARE(corner->parent()->role(), QAccessible::Grouping);
    QCOMPARE(corner->parent()->text(QAccessible::Name), QString("'Врезка' в изображение"));
  }
  corners[3]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QCOMPARE(dialog.SpeedButton4->text(), QString("✓"));
  QCOMPARE(dialog.SpeedButton1->text(), QString());
  dialog.close();

  // With no corner chosen, the keyboard starts on the first, not the last.
  QString focused;
  WhenModal([&](QWidget* shown) {
    focused = shown->focusWidget() ? shown->focusWidget()->objectName() : QString();
    shown->close();
  });
  TWriteVideoDlg asked;
  std::string none = "нет";
  asked.SelectCorner(none);
  QCOMPARE(focused, QString("SpeedButton1"));
}

// WCAG's contrast ratio of two colours.
double Contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The muted grey of a port without its device and of a control byte's code is text on an active
// item: 4.5:1 at least against the lists' background, in the palette the programs run with.
void AccessibilityTest::mutedTextCanBeRead() {
  QVERIFY(Contrast(QColor(150, 150, 150), QColor(Qt::white)) < 4.5);  // the formula tells the old grey from it
  // The grid's cells and the port tree draw on their palette's base.
  for (const char* view : {"QTableView", "QTreeView"}) {
    const QColor base = QApplication::palette(view).color(QPalette::Base);
    QVERIFY2(Contrast(MutedText(), base) >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3").arg(view, MutedText().name(), base.name())));
  }
}

// The values below a port show alone ("1", "9600", "нет"); a screen reader hears each with its
// field, and where it is.
void AccessibilityTest::thePortTreeSaysEachValuesField() {
  Run run(Fixture("installation.reg"));
  auto* view = run.find<QTreeView>("PortsView");
  view->expandAll();
  QStringList said;
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(view);
  for (int i = 0; i < tree->childCount(); ++i) {
    QAccessibleInterface* item = tree->child(i);
    if (item->role() != QAccessible::TreeItem) continue;
    said << item->text(QAccessible::Name) + QStringLiteral(" (") + item->text(QAccessible::Description) + u')';
  }
  const QString all = said.join('\n');
  for (const char* expected : {"Камера: 1 (COM1, Камера)", "Таблица: 1 (COM1, Таблица)", "Скорость: 9600 (COM1, Параметры)",
                               "Биты данных: 8 (COM1, Параметры)", "Чётность: нет (COM1, Параметры)",
                               "Стоп-биты: 1 (COM1, Параметры)", "Параметры (COM1)"}) {
    QVERIFY2(said.contains(QString::fromUtf8(expected)), qPrintable(all));
  }
}

// The main window, the monitor and the preview are frames to a screen reader, as dialogs are
// dialogs; Enter presses their focused button as Space does; the preview fits its screen.
void AccessibilityTest::theWindowsAreFramesWhoseButtonsTakeEnter() {
  Run run(Fixture("installation.reg"));
  QCOMPARE(QAccessible::queryAccessibleInterface(run.form())->role(), QAccessible::Window);
  TPortMonitor monitor{SerialPortRoots{}};
  QCOMPARE(QAccessible::queryAccessibleInterface(&monitor)->role(), QAccessible::Window);
  monitor.show();
  QVERIFY(QTest::qWaitForWindowExposed(&monitor));
  QApplication::setActiveWindow(&monitor);
  int cleared = 0;
  connect(monitor.ClearBtn, &QPushButton::clicked, [&] { ++cleared; });
  monitor.ClearBtn->setFocus();
  QTest::keyClick(monitor.ClearBtn, Qt::Key_Return);
  QVERIFY(WaitFor([&] { return cleared == 1; }));

  TInsetPreview preview;
  QCOMPARE(QAccessible::queryAccessibleInterface(&preview)->role(), QAccessible::Window);
  preview.move(0, 400);
  preview.resize(560, 2000);
  preview.show();
  QVERIFY(QTest::qWaitForWindowExposed(&preview));
  const QRect free = preview.screen()->availableGeometry();
  QVERIFY2(free.contains(preview.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                                                                 .arg(preview.frameGeometry().x())
                                                                 .arg(preview.frameGeometry().y())
                                                                 .arg(preview.frameGeometry().width())
                                                                 .arg(preview.frameGeometry().height())
                                                                 .arg(free.width())
                                                                 .arg(free.height())));
}

QOR_QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
