// The adapters that give Qt the behaviours the windows rely on: the tab control's events, the
// grid's edit reports, the application's last-resort error box and the programs' icons.
#include <QFileDialog>
#include <QRegularExpression>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <stdexcept>

#include "icons/program_icon.h"
#include "tests/ui/ui_test_main.h"
#include "tests/support/temp_dir.h"
#include "ui/file_dialog_columns.h"
#include "ui/string_grid.h"
#include "ui/tab_control.h"

using namespace qor::ui;
using qor::testing::WaitFor;
using qor::testing::WhenModal;

// Drives the tab control, the grid, the application's error box, the icons and the file dialog
// through synthetic clicks, keys and direct calls, then compares what they reported or show with
// exact expected values. The tab tests go through RecordedTabs, whose handlers turn signals into a
// list of strings, so both the order of the signals and the current tab at each moment are
// checked. The slots build their own widgets and share only the application object, so none
// depends on another having run first.
class AdaptersTest : public QObject {
  Q_OBJECT

 private slots:
  void userChangesRaiseChangingThenChange();
  void programChangesRaiseNothing();
  void aRefusedChangeKeepsTheTab();
  void gridReportsEachKeystrokeAndTheClose();
  void gridTakesCyrillic();
  void anExceptionInAHandlerIsShownAndTheLoopGoesOn();
  void errorBoxText();
  void theProgramsCarryTheirIcons();
  void fileDialogsListInRussian();
};

namespace {

// A tab control with three tabs, shown, recording "changing@<current>" and "change@<current>".
struct RecordedTabs {
  TabControl tabs;
  QStringList events;
  // The answer given to the next changing signal; it is read when the signal comes, so it must be
  // set before the click.
  bool allow = true;

  RecordedTabs() {
    // The tabs are added before the handlers are connected, so the list starts empty whatever
    // adding does. Tab i carries the object i * 10, which makes index 2 carry 30.
    for (int i = 1; i <= 3; ++i) tabs.addTab(QString(" таблица №%1").arg(i), i * 10);
    tabs.resize(400, 200);
    tabs.show();
    // The answer goes back through the reference. The index written here is still the old one,
    // which is how the tests see that the question comes before the move.
    QObject::connect(&tabs, &TabControl::changing, [this](bool& allowChange) {
      events << QString("changing@%1").arg(tabs.currentIndex());
      allowChange = allow;
    });
    QObject::connect(&tabs, &TabControl::change, [this] { events << QString("change@%1").arg(tabs.currentIndex()); });
  }
  // The point is in the tab bar's coordinates, so clicks that use it must be sent to tabBar(), not
  // to the control.
  QPoint TabCentre(int i) const { return tabs.tabBar()->tabRect(i).center(); }
};

}  // namespace

void AdaptersTest::userChangesRaiseChangingThenChange() {
  RecordedTabs t;
  QCOMPARE(t.tabs.currentIndex(), 0);
  QTest::mouseClick(t.tabs.tabBar(), Qt::LeftButton, {}, t.TabCentre(2));
  QCOMPARE(t.events, QStringList({"changing@0", "change@2"}));
  t.events.clear();
  QTest::mouseClick(t.tabs.tabBar(), Qt::LeftButton, {}, t.TabCentre(2));
  QVERIFY2(t.events.isEmpty(), "clicking the current tab changes nothing");
  QTest::keyClick(t.tabs.tabBar(), Qt::Key_Left);
  QCOMPARE(t.events, QStringList({"changing@2", "change@1"}));
  t.events.clear();
  QTest::keyClick(t.tabs.tabBar(), Qt::Key_Right);
  QTest::keyClick(t.tabs.tabBar(), Qt::Key_Right);  // already the last: nothing
  QCOMPARE(t.events, QStringList({"changing@1", "change@2"}));
  QCOMPARE(t.tabs.tabObject(2).toInt(), 30);
  QCOMPARE(t.tabs.tabCaption(2), QString(" таблица №3"));
}

void AdaptersTest::programChangesRaiseNothing() {
  RecordedTabs t;
  t.tabs.setCurrentIndex(2);
  t.tabs.addTab("new", 40);
  t.tabs.removeTab(0);
  t.tabs.setCurrentIndex(0);
  // One check at the end covers the four calls above: selecting, adding and removing from code
  // must not ask or report, or a handler would take them for the user's action.
  QVERIFY(t.events.isEmpty());

  TabControl empty;
  QCOMPARE(empty.currentIndex(), -1);
  empty.addTab("first");
  QCOMPARE(empty.currentIndex(), 0);  // the first tab added to an empty list becomes current
  empty.addTab("second");
  empty.addTab("third");
  QCOMPARE(empty.currentIndex(), 0);
  // Tabs added and removed while the control is hidden are the bar's once it shows.
  empty.removeTab(1);
  QCOMPARE(empty.count(), 2);
  QCOMPARE(empty.tabCaption(1), QString("third"));
  empty.show();
  QCOMPARE(empty.tabBar()->count(), 2);
  QCOMPARE(empty.tabBar()->tabText(0), QString("first"));
  QCOMPARE(empty.tabBar()->tabText(1), QString("third"));
  empty.hide();
  // The list goes from first, third to first, third, fourth, and the two removals leave only
  // third, at index 0. Removing that one as well must bring the index back to -1.
  empty.addTab("fourth");
  empty.removeTab(2);
  empty.removeTab(0);
  QCOMPARE(empty.currentIndex(), 0);
  empty.removeTab(0);
  QCOMPARE(empty.currentIndex(), -1);
  QCOMPARE(empty.count(), 0);
}

void AdaptersTest::aRefusedChangeKeepsTheTab() {
  RecordedTabs t;
  t.allow = false;
  QTest::mouseClick(t.tabs.tabBar(), Qt::LeftButton, {}, t.TabCentre(1));
  // The question is asked once and no change follows it, so a handler of change may rely on the
  // move having happened.
  QCOMPARE(t.events, QStringList({"changing@0"}));
  QCOMPARE(t.tabs.currentIndex(), 0);
}

void AdaptersTest::gridReportsEachKeystrokeAndTheClose() {
  StringGrid grid;
  grid.resize(17 * 46 + 4, 17 * 24 + 4);
  grid.show();
  QStringList reports;
  QStringList cell_during;
  // The signal, cell() and cellEditor() take the column first, while setCurrentCell() takes the
  // row first: (2, 5) there and (5, 2) here are the same cell.
  QObject::connect(&grid, &StringGrid::setEditText, [&](int col, int row, const QString& value) {
    reports << QString("%1,%2=%3").arg(col).arg(row).arg(value);
    cell_during << grid.cell(col, row);
  });
  QCOMPARE(grid.rowCount(), 17);
  QCOMPARE(grid.columnCount(), 17);
  QVERIFY(!(grid.item(0, 3)->flags() & Qt::ItemIsEditable));
  QVERIFY(!(grid.item(3, 0)->flags() & Qt::ItemIsEditable));

  grid.setCurrentCell(2, 5);  // row 2, column 5
  grid.setFocus();
  QTest::keyClicks(grid.viewport(), "X");  // typing opens the editor
  QLineEdit* editor = qobject_cast<QLineEdit*>(grid.cellEditor(5, 2));
  QVERIFY(editor);
  QTest::keyClicks(editor, "YZ");
  // The X that opened the editor must be reported too, not only the letters typed into the editor
  // afterwards.
  QCOMPARE(reports, QStringList({"5,2=X", "5,2=XY", "5,2=XYZ"}));
  QCOMPARE(cell_during, QStringList({"X", "XY", "XYZ"}));  // the cell holds the text when reported
  // The cell is written while its editor is open; the cursor must still stand after the third
  // letter, or the next one would land in the wrong place.
  QCOMPARE(editor->cursorPosition(), 3);
  QTest::keyClick(editor, Qt::Key_Return);
  QVERIFY(WaitFor([&] { return grid.cellEditor(5, 2) == nullptr; }));  // the close is queued
  QCOMPARE(reports.last(), QString("5,2=XYZ"));
  // Three keystrokes and the close make four reports; the close repeats the final text.
  QCOMPARE(reports.size(), 4);
  QCOMPARE(grid.cell(5, 2), QString("XYZ"));
}

void AdaptersTest::gridTakesCyrillic() {
  StringGrid grid;
  grid.resize(800, 440);
  grid.show();
  QString last;
  QObject::connect(&grid, &StringGrid::setEditText, [&](int, int, const QString& value) { last = value; });
  grid.setCurrentCell(1, 1);
  grid.editItem(grid.item(1, 1));
  QWidget* editor = grid.cellEditor(1, 1);
  QVERIFY(editor);
  // The letter travels as the event's text, with no key code of its own, so the editor must take
  // its input from the text.
  QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QStringLiteral("Я"), Qt::NoModifier);
  QCOMPARE(last, QStringLiteral("Я"));
  QCOMPARE(grid.cell(1, 1), QStringLiteral("Я"));
}

void AdaptersTest::anExceptionInAHandlerIsShownAndTheLoopGoesOn() {
  QWidget window;
  auto* thrower = new QPushButton("throw", &window);
  auto* other = new QPushButton("other", &window);
  other->move(0, 40);
  int other_clicks = 0;
  QObject::connect(thrower, &QPushButton::clicked, [] { throw std::runtime_error("Файл не найден"); });
  QObject::connect(other, &QPushButton::clicked, [&] { ++other_clicks; });
  window.show();

  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Set up before the click, because the box is modal and something has to close it. Its title,
  // text and icon are copied out while it is still up.
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    box->accept();
  });
  QTest::mouseClick(thrower, Qt::LeftButton);
  QVERIFY(WaitFor([&] { return !text.isEmpty(); }));
  QCOMPARE(title, QString("QorSerialCfg"));
  QCOMPARE(text, QString("Файл не найден."));
  QCOMPARE(icon, QMessageBox::Critical);

  // A second button still answers, so the exception ended neither the event loop nor the delivery
  // of clicks.
  QTest::mouseClick(other, Qt::LeftButton);
  QCOMPARE(other_clicks, 1);
}

void AdaptersTest::errorBoxText() {
  struct Case {
    const char* message;
    const char* shown;
  };
  // A full stop is added when the last character's code is above that of the full stop, 2E. A
  // slash is 2F and gets one, a quote (27) and an exclamation mark (21) do not, and an empty
  // message stays empty.
  const Case cases[] = {
      {"Failed to set data for 'TablesCount'", "Failed to set data for 'TablesCount'"},  // a quote is below the full stop
      {"hklm.reg:3: bad hex data", "hklm.reg:3: bad hex data."},
      {"done.", "done."},
      {"what!", "what!"},  // '!' is below the full stop
      {"a/b/", "a/b/."},
      {"", ""},
      {"Ошибка", "Ошибка."},
  };
  for (const auto& c : cases) QCOMPARE(QorApplication::ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown));
}

void AdaptersTest::theProgramsCarryTheirIcons() {
  const QList<QSize> sizes = {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
  // The configurator's application gives every window its icon and names its desktop entry.
  QCOMPARE(qApp->windowIcon().availableSizes(), sizes);
  QCOMPARE(QGuiApplication::desktopFileName(), QString("ru.xu.QorSerialCfg"));
  QWidget window;
  // A window with no icon of its own returns the application's; the pictures are compared by their
  // pixels.
  QCOMPARE(window.windowIcon().pixmap(48).toImage(), qApp->windowIcon().pixmap(48).toImage());
  const QIcon feeder = qor::ProgramIcon(qor::kFeederIconId);
  QCOMPARE(feeder.availableSizes(), sizes);
  // Two different drawings, each rendered at its size.
  QVERIFY(feeder.pixmap(48).toImage() != qApp->windowIcon().pixmap(48).toImage());
  QCOMPARE(feeder.pixmap(256).toImage().size(), QSize(256, 256));
  // An unknown id gives a null icon, not some default drawing.
  QVERIFY(qor::ProgramIcon("no.such.Program").isNull());
}

void AdaptersTest::fileDialogsListInRussian() {
  const struct {
    qint64 bytes;
    const char* shown;
  } sizes[] = {{0, "0 байт"}, {1023, "1023 байт"}, {4096, "4,0 КБ"}, {4 << 20, "4,0 МБ"}, {qint64(3) << 29, "1,5 ГБ"}};
  // Units step by 1024 and the decimal mark is a comma: 1023 stays in bytes, 4096 is 4,0 КБ, and 3
  // << 29 is 1610612736, one and a half times 2^30.
  for (const auto& c : sizes) QCOMPARE(RussianFileSize(c.bytes), QString(c.shown));

  // Whatever LANG says, the dialog's list writes sizes, kinds and dates in Russian.
  qor::testing::TempDir dir;
  qor::testing::WriteFile(dir / "big.bin", std::string(4 << 20, 'x'));
  std::filesystem::create_directory(dir / "sub");
  QFileDialog dialog;
  ShowFileColumnsInRussian(&dialog);
  dialog.setDirectory(QString::fromStdString(dir.path().string()));
  // A file dialog has no proxy model by default, so a non-null one here shows that the call above
  // installed it.
  auto* list = dialog.proxyModel();
  QVERIFY(list);
  // Finds an entry by its name among the proxy's rows, since their order is not assumed. The root
  // is looked up again on each call because the file system model fills in the background; an
  // invalid index means the entry is not listed yet.
  const auto row = [&](const QString& name) {
    const QModelIndex root = list->mapFromSource(
        dialog.findChild<QFileSystemModel*>()->index(QString::fromStdString(dir.path().string())));
    for (int r = 0; r < list->rowCount(root); ++r) {
      if (list->index(r, 0, root).data().toString() == name) return list->index(r, 0, root);
    }
    return QModelIndex();
  };
  QVERIFY(WaitFor([&] { return row("big.bin").isValid() && row("sub").isValid(); }));
  const QModelIndex big = row("big.bin"), sub = row("sub");
  QCOMPARE(big.siblingAtColumn(1).data().toString(), QString("4,0 МБ"));
  QCOMPARE(big.siblingAtColumn(2).data().toString(), QString("Файл bin"));
  QCOMPARE(sub.siblingAtColumn(2).data().toString(), QString("Папка"));
  const QString date = big.siblingAtColumn(3).data().toString();
  // Only the form is checked, two-digit day and month, four-digit year, hours and minutes, because
  // the file's time is that of the test run.
  QVERIFY2(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$").match(date).hasMatch(), qPrintable(date));
}

QOR_QTEST_MAIN(AdaptersTest)
#include "adapters_test.moc"
