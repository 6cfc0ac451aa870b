// The installer tools beside the designed windows, driven as a user drives them: the code page
// presets of the table editor (and the ranking of a sample), the checks before a save.
#include <QAccessible>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>

#include "store/code_pages.h"
#include "tests/ui/main_form_run.h"
#include "ui/code_page_dialog.h"
#include "ui/inset_preview.h"
#include "ui/line_detect_dialog.h"
#include "ui/port_monitor.h"
#include "tests/support/receipts.h"
#include "tests/support/uart_model.h"
#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <dbt.h>

#include <cstring>

#include "tests/support/far_end_win32.h"
#include "ui/port_devices.h"
#else
#include "tests/support/cash_register.h"
#include "tests/support/fake_devices.h"
#include "tests/support/atspi.h"
#include "tests/support/pty.h"
#endif

using namespace qor::testing::main_form;

namespace {

const store::CodePage& Page(std::string_view name) {
  for (const store::CodePage& page : store::CodePages()) {
    if (page.iconvName == name) return page;
  }
  qFatal("no preset %s", std::string(name).c_str());
}

// The presets in the order the dialog lists them.
QStringList Listed(TCodePageDlg* dialog) {
  QStringList titles;
  for (int r = 0; r < dialog->CandidatesList->rowCount(); ++r) titles << dialog->CandidatesList->item(r, 0)->text();
  return titles;
}

QString Title(std::string_view name) { return QString::fromUtf8(Page(name).title.data()); }

// Picks the row of `page` in the code page dialog and presses `button`; runs `look` first.
void AnswerCodePageDialog(std::string_view page, const char* button, std::function<void(TCodePageDlg*)> look = {}) {
  const QString title = Title(page);
  WhenModal(
      [=](QWidget* w) {
        auto* dialog = qobject_cast<TCodePageDlg*>(w);
        QVERIFY(dialog);
        if (look) look(dialog);
        const int row = static_cast<int>(Listed(dialog).indexOf(title));
        QVERIFY(row >= 0);
        QTest::mouseClick(dialog->CandidatesList->viewport(), Qt::LeftButton, {},
                          dialog->CandidatesList->visualItemRect(dialog->CandidatesList->item(row, 1)).center());
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
      },
      nullptr, "CodePageDlg");
}

}  // namespace

class InstallerToolsTest : public QObject {
  Q_OBJECT

 private slots:
  void aPresetFillsTheCurrentTableAlone();
  void aSampleRanksTheReadingsMostPlausibleFirst();
  void doubtfulPortsAreNamedBeforeTheSave();
  void wrongLineHints();
  void applyingAReadingKeepsOtherPortsTables();
#ifdef _WIN32
  void theMonitorReadsAComPort();
  void thePortTreeFollowsWindowsDeviceChanges();
  void theMonitorFindsTheLineOnWindows();
#else
  void theMonitorShowsWhatArrivesAndFollowsTheSettings();
  void theMonitorSaysWhyAPortCannotBeRead();
  void theMonitorKeepsToItsDeviceAndItsBounds();
  void thePortTreeShowsDevicesAndFollowsHotPlug();
  void detectionFindsTheLineAndAppliesIt();
  void aReadOnlyWindowsMonitorOffersNothingThatCanOnlyFail();
  void detectionGivesTheLineBackAndSaysWhenNothingCame();
  void detectionListensAsLongAsTheInstallerNeeds();
  void aLoneShortReceiptGivesTheLikelySpeedAndAsksForAnother();
  void theMonitorGivesThePortBackWhenItCloses();
  void theInsetShowsTheLinesInThePortsCorner();
  void aDetectionsProgressIsSaidAtMostEveryFewSeconds();
  void aScreenReaderHearsEachOfTheMonitorsNewsOnce();
#endif
};

void InstallerToolsTest::aPresetFillsTheCurrentTableAlone() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  auto* tables = run.find<TabControl>("Tables");
  tables->setCurrentIndex(1);
  const auto before = run.form()->model().tables;

  // Cancelled: nothing changes, and nothing is marked as changed. Every page's name shows whole.
  // Tab leaves the list for the next control; the arrows move in it.
  AnswerCodePageDialog("KOI8-R", "CancelBtn", [](TCodePageDlg* dialog) {
    auto* list = dialog->CandidatesList;
    QApplication::setActiveWindow(dialog);
    list->setFocus();
    list->setCurrentCell(0, 0);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentRow(), 1);
    QTest::keyClick(list, Qt::Key_Tab);
    QCOMPARE(dialog->focusWidget(), static_cast<QWidget*>(dialog->OKBtn));
    for (int r = 0; r < list->rowCount(); ++r) {
      const QString name = list->item(r, 0)->text();
      const int needed = QFontMetrics(list->font()).horizontalAdvance(name) + 2 * list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin);
      QVERIFY2(list->columnWidth(0) >= needed, qPrintable(QString("%1 needs %2 px, has %3").arg(name).arg(needed).arg(list->columnWidth(0))));
    }
  });
  run.ClickButton("CodePageBtn");
  QVERIFY(!run.Modified());
  QVERIFY(run.form()->model().tables[1].table == before[1].table);

  AnswerCodePageDialog("KOI8-R", "OKBtn");
  run.ClickButton("CodePageBtn");
  QVERIFY(run.Modified());
  QVERIFY(run.form()->model().tables[1].table == Page("KOI8-R").table);
  QVERIFY(run.form()->model().tables[0].table == before[0].table);
  QVERIFY(run.form()->model().tables[2].table == before[2].table);
  auto* grid = run.find<StringGrid>("Grid");
  QCOMPARE(grid->cell(2, 13), QString("а"));  // KOI8-R 0xC1

  // A single cell can still be edited over the preset, and both reach the store.
  run.Type(1, 13, "Ю");
  run.ClickButton("SaveBtn");
  QVERIFY(WaitFor([&] { return !run.Modified(); }));
  Bytes expected(Page("KOI8-R").table.begin(), Page("KOI8-R").table.end());
  expected[0xC0] = 0xDE;  // Ю
  QCOMPARE(Hex(*run.StoredBytes("Table-2")), Hex(expected));
}

void InstallerToolsTest::aSampleRanksTheReadingsMostPlausibleFirst() {
  Run run(Fixture("installation.reg"));
  run.ShowTablesPage();
  // "Итого 150 руб." as a cash register sends it, in CP866.
  const std::string cp866 = "\x88\xE2\xAE\xA3\xAE 150 \xE0\xE3\xA1.\r\n";
  WriteFile(run.dir() / "record.bin", cp866);
  const UnreadableFile unreadable(run.dir().path());
  QVERIFY(unreadable.ok());
  // What the dialog showed, recorded as it goes and checked once it is closed.
  QStringList unranked, typed, broken, from_file;
  QString typed_reading, note, note_of_field, missing, file_hex, file_reading;
  QStringList typing_notes;  // what the note said after each key of "41 4", then once the field was left
  AnswerCodePageDialog("CP866", "OKBtn", [&](TCodePageDlg* dialog) {
    unranked = Listed(dialog);
    for (const char key : std::string("41 4")) {
      QTest::keyClick(dialog->SampleEdit, key);
      typing_notes << dialog->SampleNote->text();
    }
    emit dialog->SampleEdit->editingFinished();
    typing_notes << dialog->SampleNote->text();
    dialog->SampleEdit->clear();
    QTest::keyClicks(dialog->SampleEdit, "8E E2 A5 AB EC");  // "Отель" in CP866
    typed = Listed(dialog);
    typed_reading = dialog->CandidatesList->item(0, 1)->text();
    QTest::keyClicks(dialog->SampleEdit, " Z1");
    note = dialog->SampleNote->text();
    // The note belongs to the field: a screen reader on the field hears it as its description.
    note_of_field = QAccessible::queryAccessibleInterface(dialog->SampleEdit)->text(QAccessible::Description);
    broken = Listed(dialog);

    AnswerFileDialog("SampleDialog", QString::fromStdString(unreadable.path().string()));
    QTest::mouseClick(dialog->SampleFileBtn, Qt::LeftButton);
    missing = dialog->SampleNote->text();
    AnswerFileDialog("SampleDialog", QString::fromStdString((run.dir() / "record.bin").string()));
    QTest::mouseClick(dialog->SampleFileBtn, Qt::LeftButton);
    from_file = Listed(dialog);
    file_hex = dialog->SampleEdit->text();
    file_reading = dialog->CandidatesList->item(0, 1)->text();
  });
  run.ClickButton("CodePageBtn");
  // A byte being typed is judged once whole, or when the field is left.
  QCOMPARE(typing_notes, QStringList({"", "", "", "", "\"4\" - не байт в шестнадцатеричном виде"}));
  QCOMPARE(unranked.front(), Title("CP866"));  // without a sample, the presets' own order
  QCOMPARE(unranked.back(), Title("ASCII"));
  QCOMPARE(typed.front(), Title("CP866"));
  QCOMPARE(typed_reading, QString("Отель"));
  QVERIFY(typed.indexOf(Title("CP1251")) > typed.indexOf(Title("CP866")));
  QCOMPARE(note, QString("\"Z1\" - не байт в шестнадцатеричном виде"));
  QCOMPARE(note_of_field, note);
  QCOMPARE(broken, typed);  // a broken sample leaves the list as it was
  QCOMPARE(missing, "Образец не прочитан из файла " + QString::fromStdString(unreadable.path().string()) + ": " +
                        unreadable.reason());
  QCOMPARE(from_file.front(), Title("CP866"));
  QCOMPARE(file_hex, QString("88 E2 AE A3 AE 20 31 35 30 20 E0 E3 A1 2E 0D 0A"));
  QCOMPARE(file_reading, QString("Итого 150 руб.‹0D›‹0A›"));
  QVERIFY(run.form()->model().tables[0].table == Page("CP866").table);
}

void InstallerToolsTest::doubtfulPortsAreNamedBeforeTheSave() {
  // Cameras 1..4 (ChanBNC 1, four channels), three tables. COM1 and COM2 both send to camera 1;
  // COM2 names table 5; COM3 sends to camera 9; COM4 is stored as not connected and is not looked
  // at here (another question names it).
  const std::string channels = "[HKEY_LOCAL_MACHINE\\Software\\xu\\qor]\n\"ChanBNC\"=hex:01,00,00,00\n"
                               "\"Channels\"=hex:01,00,00,00,00,00,00,00,01,00,00,00,00,00,00,00,01,00,00,00,00,"
                               "00,00,00,01,00,00,00,00,00,00,00\n\n";
  std::string ports = "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
  for (int n = 1; n <= 4; ++n) ports += "\"\\\\Device\\\\Serial" + std::to_string(n - 1) + "\"=\"COM" + std::to_string(n) + "\"\n";
  const auto record = [](const char* port, std::int32_t camera, std::int32_t table) {
    return std::string("\"") + port + "\"=hex:" + Hex(Record(camera, table, 9600, 8, 0, 0, 0)) + "\n";
  };
  const std::string store = kHeader + ports + "\n" + channels + kSettings + "\"TablesCount\"=dword:00000003\n" +
                            record("COM1", 0, 1) + record("COM2", 0, 5) + record("COM3", 8, 2) + record("COM4", -1, 1);
  Run run(store);
  QCOMPARE(run.Ports().size(), 4);
  run.ShowTablesPage();
  run.ClickButton("InsBtn");  // a fourth table: table 5 is still missing
  const std::string before = run.StoreText();

  const QString expected =
      "Перед сохранением проверьте:\n"
      "- камеру 1 выбрали сразу несколько портов: COM1, COM2;\n"
      "- у порта COM2 выбрана таблица 5, а таблиц всего 4;\n"
      "- у порта COM3 камера 9, а у регистратора камеры с 1 по 4;\n"
      "\nСохранить всё равно? Если нет, ничего не будет сохранено.";
  QString text;
  AnswerBox("PortChecksBox", &text, "NoBtn");
  run.ClickButton("SaveBtn");
  QCOMPARE(text, expected);
  QCOMPARE(run.StoreText(), before);  // Нет: nothing written, the changes still marked
  QVERIFY(run.Modified());

  text.clear();
  AnswerBox("PortChecksBox", &text, "YesBtn");
  run.ClickButton("SaveBtn");
  QCOMPARE(text, expected);
  QVERIFY(WaitFor([&] { return !run.Modified(); }));
  QCOMPARE(Hex(*run.StoredBytes("TablesCount")), std::string("04,00,00,00"));
  QCOMPARE(Hex(*run.StoredBytes("COM2")), Hex(Record(0, 5, 9600, 8, 0, 0, 0)));
}

// What a receiver at 9600 baud takes from a cash register at 4800: bytes of every kind, neither
// mostly 0x00 and 0xFF nor mostly high ones.
std::vector<std::uint8_t> SlowerSenderHeard() {
  const auto receipt = qor::testing::Encode(qor::testing::Receipt(true, 5, 600), Page("CP866"));
  const auto line = qor::testing::ReceiptTraffic(receipt, 4800, qor::testing::UartFraming{}, 2.0);
  auto bytes = qor::testing::Receive(line, 9600, qor::testing::UartFraming{}).bytes;
  bytes.resize(std::min<std::size_t>(bytes.size(), 512));
  return bytes;
}

void InstallerToolsTest::wrongLineHints() {
  const auto repeat = [](std::string_view pattern, std::size_t n) {
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < n) bytes.push_back(static_cast<std::uint8_t>(pattern[bytes.size() % pattern.size()]));
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    unsigned long errors;
    bool hint;
  } cases[] = {
      {"plain text", repeat("Total 150.00\r\n", 64), 0, false},
      {"CP866 text", repeat("\x88\xE2\xAE\xA3\xAE 150\r\n", 64), 0, false},
      {"zeros and 0xFF", repeat(std::string_view("\x00\xFF\xF8\x80", 4), 64), 0, true},
      {"high bytes alone", repeat("\xE0\xF0\xFE\xC0\x86", 64), 0, true},
      {"framing errors", repeat("Total 150.00\r\n", 64), 8, true},
      {"too few bytes to say", repeat(std::string_view("\x00\xFF", 2), 31), 0, false},
      {"a 9600 receiver on a 4800 line", SlowerSenderHeard(), 0, true},
  };
  for (const auto& c : cases) QVERIFY2(LooksLikeWrongLine(c.bytes, c.errors) == c.hint, c.what);
}

namespace {

// COM1 and COM2 connected, both with table 1 (as it comes); table 2 the CP866 preset. COM1 at
// 9600 8N1 with its text in the right-bottom corner.
std::string TwoPortsSharingATable() {
  const auto& cp866 = Page("CP866").table;
  return kHeader + kTwoPorts + kSettings + "\"TablesCount\"=dword:00000002\n\"Table-1\"=hex:" + Hex(Identity()) +
         "\n\"Table-2\"=hex:" + Hex(Bytes(cp866.begin(), cp866.end())) + "\n\"COM1\"=hex:" +
         Hex(Record(0, 1, 9600, 8, 0, 0, 4)) + "\n\"COM2\"=hex:" + Hex(Record(1, 1, 2400, 8, 0, 0, 0)) + "\n";
}

QStringList Texts(const store::TreeNode* group) {
  QStringList texts;
  for (std::size_t i = 0; i < group->child_count(); ++i) texts << QString::fromStdString(group->child(i)->text());
  return texts;
}

}  // namespace

void InstallerToolsTest::applyingAReadingKeepsOtherPortsTables() {
  // What the user answers when the port's table is shared, and what becomes of the tables.
  const struct {
    const char* button;
    bool applied;
    std::size_t tables;
    const char* com1Table;
    bool sharedChanged;
  } cases[] = {{"NewTableBtn", true, 3, "3", false}, {"ChangeSharedBtn", true, 2, "1", true}, {"CancelBtn", false, 2, "1", false}};
  for (const auto& c : cases) {
    Run run(TwoPortsSharingATable());
    store::LineCandidate chosen;
    chosen.line = {4800, 7, 2, 0, false};
    chosen.page = &Page("KOI8-R");
    WhenModal([&](QWidget* box) { QTest::mouseClick(box->findChild<QPushButton*>(c.button), Qt::LeftButton); }, nullptr,
              "SharedTableBox");
    run.form()->ApplyDetectedLine("COM1", chosen);
    const store::TreeNode* com1 = run.form()->model().ports.port(0);
    auto& tables = run.form()->model().tables;
    QCOMPARE(run.form()->SaveBtn->isEnabled(), c.applied);
    QCOMPARE(Texts(com1->child(2)), c.applied ? QStringList({"4800", "7", "чет.", "1"}) : QStringList({"9600", "8", "нет", "1"}));
    QCOMPARE(tables.size(), c.tables);
    QCOMPARE(Texts(com1->child(1)), QStringList{c.com1Table});
    QCOMPARE(tables[0].table == Page("KOI8-R").table, c.sharedChanged);
    if (c.tables == 3) {
      QVERIFY(tables[2].table == Page("KOI8-R").table);
      QCOMPARE(run.form()->Tables->count(), 3);
    }
    QCOMPARE(Texts(run.form()->model().ports.port(1)->child(1)), QStringList{"1"});  // COM2 keeps its number
  }

  // A table of its own is filled without a question; a port without settings is refused.
  Run run(kHeader + kTwoPorts + kSettings + "\"TablesCount\"=dword:00000001\n\"Table-1\"=hex:" + Hex(Identity()) +
          "\n\"COM1\"=hex:" + Hex(Record(0, 1, 9600, 8, 0, 0, 0)) + "\n");
  store::LineCandidate chosen;
  chosen.line = {19200, 8, 1, 0, false};
  chosen.page = &Page("CP1251");
  {
    ModalWatch none;
    run.form()->ApplyDetectedLine("COM1", chosen);
    QCOMPARE(none.count(), 0);
  }
  QCOMPARE(Texts(run.form()->model().ports.port(0)->child(2)), QStringList({"19200", "8", "нечет.", "1"}));
  QVERIFY(run.form()->model().tables[0].table == Page("CP1251").table);
  // A reading from a port that could not tell its parity leaves the parity as it was set.
  store::LineCandidate untold = chosen;
  untold.line = {9600, 8, 0, 0, false};
  untold.parityTold = false;
  run.form()->ApplyDetectedLine("COM1", untold);
  QCOMPARE(Texts(run.form()->model().ports.port(0)->child(2)), QStringList({"9600", "8", "нечет.", "1"}));
  QString error;
  AnswerBox("ErrorBox", &error);
  run.form()->ApplyDetectedLine("COM2", chosen);
  QVERIFY2(error.contains("COM2 не подключён"), qPrintable(error));
  QVERIFY(!run.form()->model().ports.port(1)->has_children());
}

#ifdef _WIN32
// On Windows' serial API: the monitor reads QOR_TEST_COM_A, which scripts/test-windows.sh joins (under
// Wine, through two pseudo-terminals) to QOR_TEST_COM_B, where the test plays the cash register.
void InstallerToolsTest::theMonitorReadsAComPort() {
  const std::string port = qor::testing::PortName("QOR_TEST_COM_A");
  QVERIFY2(!port.empty() && !qor::testing::PortName("QOR_TEST_COM_B").empty(),
           "run these tests through scripts/test-windows.sh, which names the joined COM ports");
  qor::testing::FarEnd cash_register(qor::testing::PortName("QOR_TEST_COM_B"));
  QVERIFY(cash_register.ok());
  const auto& cp866 = Page("CP866").table;
  Run run(kHeader + "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"\\\\Device\\\\Serial4\"=\"" + port +
          "\"\n\n" + kSettings + "\"TablesCount\"=dword:00000001\n\"Table-1\"=hex:" +
          Hex(Bytes(cp866.begin(), cp866.end())) + "\n\"" + port + "\"=hex:" + Hex(Record(0, 1, 9600, 8, 0, 0, 0)) + "\n");
  run.Click(run.Node(0));
  run.ClickButton("MonitorBtn");
  TPortMonitor* monitor = run.form()->Monitor(port);
  QVERIFY(monitor);
  QVERIFY2(monitor->IsReading(), qPrintable(monitor->StatusLabel->text()));

  const std::string receipt = "\x88\xE2\xAE\xA3\xAE 150\r\n";  // "Итого 150" in CP866
  QVERIFY(cash_register.Write(receipt));
  QVERIFY(WaitFor([&] { return monitor->received() == receipt.size(); }, 3000));
  QVERIFY(WaitFor([&] { return monitor->View->toPlainText().endsWith("Итого 150‹0D›‹0A›"); }));
  QCOMPARE(monitor->CounterLabel->text(), QString("Принято байт: 11"));
  QVERIFY(monitor->record() == std::vector<std::uint8_t>(receipt.begin(), receipt.end()));

  // Closing the window lets the port go (Windows refuses a second opener; Wine does not, see
  // docs/development.md).
  monitor->close();
  QVERIFY(WaitFor([&] { return run.form()->Monitor(port) == nullptr; }));
  SerialPort again;
  std::string why;
  QVERIFY2(again.Open(port, {}, why), why.c_str());
}

// What Windows tells of adapters plugged in and pulled out reaches the tree: the hidden window of
// the port devices gets WM_DEVICECHANGE as the system sends it, and the devices are what
// SetupAPI would list (a list of the test's own: Wine's SetupAPI knows no USB adapters).
void InstallerToolsTest::thePortTreeFollowsWindowsDeviceChanges() {
  Run run(kHeader + kTwoPorts + kSettings + "\"TablesCount\"=dword:00000001\n\"Table-1\"=hex:" + Hex(Identity()) +
          "\n\"COM2\"=hex:" + Hex(Record(2, 1, 4800, 8, 0, 0, 0)) + "\n");
  PortDevices* devices = run.form()->devices();
  QVERIFY(devices && devices->window());
  const auto window = static_cast<HWND>(devices->window());
  std::vector<ComDevice> present = {
      {"COM3", "USB Serial Port (COM3)", "FTDI", "USB\\VID_0403&PID_6001\\A10KZ3TX", {"0403", "6001", "A10KZ3TX"}}};
  devices->SetDeviceList([&](std::string&) { return std::optional(present); });
  auto* model = run.find<QTreeView>("PortsView")->model();
  const auto tip = [&](int row) { return model->index(row, 0).data(Qt::ToolTipRole).toString(); };
  const auto greyed = [&](int row) { return model->index(row, 0).data(Qt::ForegroundRole).isValid(); };
  QCOMPARE(run.Ports(), QStringList({"COM1[]", "COM2[3,1,4800,8,нет,1,нет]"}));

  // Plugged in: the system lists COM3, then says so.
  run.Import(kHeader + "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"\\\\Device\\\\VCP0\"=\"COM3\"\n");
  // The broadcast as the system sends it: the port's name follows the structure.
  struct {
    DEV_BROADCAST_PORT_W header;
    wchar_t room[8];
  } broadcast{};
  broadcast.header.dbcp_size = sizeof broadcast;
  broadcast.header.dbcp_devicetype = DBT_DEVTYP_PORT;
  std::memcpy(&broadcast.header.dbcp_name, L"COM3", sizeof L"COM3");
  const auto lparam = reinterpret_cast<LPARAM>(&broadcast);
  ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, lparam);
  QVERIFY(WaitFor([&] { return run.Ports().contains("COM3[]"); }, 2000));
  const int com3 = static_cast<int>(run.Ports().indexOf("COM3[]"));
  QCOMPARE(tip(com3), QString("Устройство: USB Serial Port (COM3)\nИзготовитель: FTDI\nUSB: VID_0403, PID_6001\n"
                              "Серийный номер: A10KZ3TX"));
  QVERIFY(!greyed(com3));
  run.Click(run.Node(com3));
  QCOMPARE(run.find<QLabel>("DeviceLabel")->text(), tip(com3));
  QVERIFY(!run.Modified());  // the machine changed, not the settings

  // COM2's adapter pulled out: the port stays, greyed, with its settings.
  std::string why;
  auto other = run.AnotherBackend();
  auto list = other->OpenKey({"HARDWARE", "DEVICEMAP", "SERIALCOMM"}, true, why);
  QVERIFY2(list && list->DeleteValue("\\Device\\Serial1", why) && list->Close(why), why.c_str());
  std::memcpy(&broadcast.header.dbcp_name, L"COM2", sizeof L"COM2");
  ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, lparam);
  QVERIFY(WaitFor([&] { return greyed(1); }, 2000));
  QCOMPARE(tip(1), QString("Устройство порта отключено; настройки порта сохраняются."));
  QCOMPARE(run.Ports().at(1), QString("COM2[3,1,4800,8,нет,1,нет]"));
  QVERIFY(!greyed(com3));

  // Other device messages are no sign of ports coming or going.
  present.clear();
  ::SendMessageW(window, WM_DEVICECHANGE, DBT_QUERYCHANGECONFIG, 0);
  QTest::qWait(500);
  QVERIFY(tip(com3).startsWith("Устройство: USB Serial Port"));
  ::PostMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);  // as the system posts it
  QVERIFY(WaitFor([&] { return tip(com3).isEmpty(); }, 2000));
}

// Detection in the monitor through Windows' serial API. scripts/test-windows-detect.sh runs it
// while tools/cash_register answers behind the port at the speed the monitor sets, and names the
// port and the true line in QOR_TEST_DETECT_LINE ("COM5 4800 8 KOI8-R"); ctest alone skips it.
void InstallerToolsTest::theMonitorFindsTheLineOnWindows() {
  const QStringList want = qEnvironmentVariable("QOR_TEST_DETECT_LINE").split(' ', Qt::SkipEmptyParts);
  if (want.size() != 4) QSKIP("run by scripts/test-windows-detect.sh, with a cash register behind the port");
  const std::string port = want[0].toStdString();
  Run run(kHeader + "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"\\\\Device\\\\Serial4\"=\"" + port +
          "\"\n\n" + kSettings + "\"TablesCount\"=dword:00000001\n\"Table-1\"=hex:" + Hex(Identity()) + "\n\"" + port +
          "\"=hex:" + Hex(Record(0, 1, 9600, 8, 0, 0, 0)) + "\n");
  run.Click(run.Node(0));
  run.ClickButton("MonitorBtn");
  TPortMonitor* monitor = run.form()->Monitor(port);
  QVERIFY(monitor);
  QVERIFY2(monitor->IsReading(), qPrintable(monitor->StatusLabel->text()));
  QTest::mouseClick(monitor->DetectLineBtn, Qt::LeftButton);
  QVERIFY(monitor->IsDetecting());
  QVERIFY(WaitFor([&] { return !monitor->IsDetecting(); }, 15000));
  TLineDetectDlg* dialog = monitor->DetectDlg;
  QVERIFY2(dialog && dialog->isVisible(), qPrintable(monitor->HintLabel->text()));
  const QTableWidget* list = dialog->CandidatesList;
  QCOMPARE(list->item(0, 0)->text(), want[1]);
  QCOMPARE(list->item(0, 1)->text(), want[2]);
  QCOMPARE(list->item(0, 3)->text(), Title(want[3].toStdString()));
  QTest::mouseClick(dialog->ApplyBtn, Qt::LeftButton);
  QVERIFY(WaitFor([&] { return run.form()->SaveBtn->isEnabled(); }));
  QCOMPARE(Texts(run.form()->model().ports.port(0)->child(2)).first(), want[1]);
  QVERIFY(run.form()->model().tables[0].table == Page(want[3].toStdString()).table);
  // The line reads on with what was applied: the monitor set it on the port.
  QCOMPARE(monitor->line().line.baud, want[1].toInt());
  QVERIFY(monitor->IsReading());
}
#else
namespace {

// The store of the monitor tests: COM1 connected at 9600 8N1 with table 1 (as it comes), table 2
// the CP866 preset; COM2 not connected, with no device behind it.
std::string MonitorStore() {
  const auto& cp866 = Page("CP866").table;
  return kHeader + kTwoPorts + kSettings + "\"TablesCount\"=dword:00000002\n\"Table-1\"=hex:" + Hex(Identity()) +
         "\n\"Table-2\"=hex:" + Hex(Bytes(cp866.begin(), cp866.end())) + "\n\"COM1\"=hex:" +
         Hex(Record(0, 1, 9600, 8, 0, 0, 0)) + "\n";
}

TPortMonitor* OpenMonitor(const Run& run, int port) {
  run.Click(run.Node(port));
  run.ClickButton("MonitorBtn");
  TPortMonitor* monitor = run.form()->Monitor(port == 0 ? "COM1" : "COM2");
  return monitor && QTest::qWaitForWindowExposed(monitor) ? monitor : nullptr;
}

// What detection found: one certain reading, 4800 baud 8N1 in KOI8-R.
store::Detection OneReadingFound() {
  store::LineCandidate reading;
  reading.line = {4800, 8, 0, 0, false};
  reading.page = &Page("KOI8-R");
  reading.score = 0.9;
  reading.sample = "КАССОВЫЙ ЧЕК";
  store::Detection found;
  found.ranked = {reading};
  found.certain = true;
  return found;
}

speed_t Speed(const qor::testing::PtyLine& line) { return ::cfgetospeed(&static_cast<const termios&>(line.Settings())); }

}  // namespace

void InstallerToolsTest::aReadOnlyWindowsMonitorOffersNothingThatCanOnlyFail() {
  Run run(TwoPortsSharingATable(), std::nullopt, /*may_write=*/false);
  TPortMonitor* monitor = OpenMonitor(run, 0);
  QVERIFY(monitor);
  QVERIFY(!monitor->PickTableBtn->isEnabled());
  QVERIFY2(monitor->PickTableBtn->toolTip().startsWith("Настройки открыты только для чтения, таблицу не изменить: "),
           qPrintable(monitor->PickTableBtn->toolTip()));
  QCOMPARE(monitor->PickTableBtn->accessibleDescription(), monitor->PickTableBtn->toolTip());
  QVERIFY(!monitor->line().readOnly.empty());

  // What detection found stays to be read: "Применить" is off, the note says why before it is
  // pressed, and the list does not close.
  const store::Detection found = OneReadingFound();
  TLineDetectDlg dialog;
  dialog.SetCandidates("COM1", found, true, QString::fromStdString(monitor->line().readOnly));
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QVERIFY(!dialog.ApplyBtn->isEnabled());
  QVERIFY2(dialog.NoteLabel->text().startsWith("Настройки открыты только для чтения"), qPrintable(dialog.NoteLabel->text()));
  QCOMPARE(dialog.NoteLabel->toolTip(), QString::fromStdString(monitor->line().readOnly));
  int applied = 0;
  connect(&dialog, &TLineDetectDlg::apply, this, [&] { ++applied; });
  QTest::mouseClick(dialog.ApplyBtn, Qt::LeftButton);
  QTest::keyClick(dialog.CandidatesList, Qt::Key_Return);
  QCOMPARE(applied, 0);
  QVERIFY(dialog.isVisible());
  QCOMPARE(dialog.CandidatesList->item(0, 0)->text(), QString("4800"));
}

void InstallerToolsTest::theMonitorShowsWhatArrivesAndFollowsTheSettings() {
  Run run(MonitorStore());
  auto line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 1);
  TPortMonitor* monitor = OpenMonitor(run, 0);
  QVERIFY(monitor);
  QVERIFY2(monitor->IsReading(), qPrintable(monitor->StatusLabel->text()));
  QCOMPARE(monitor->LineLabel->text(), "COM1 (" + QString::fromStdString((run.dir() / "dosdevices" / "com1").string()) +
                                           "): 9600 бод, 8 бит, чётность нет, стоп-бит 1, таблица 1");
  QCOMPARE(Speed(*line), speed_t{B9600});
  auto* view = monitor->View;

  // "Итого 150" from a cash register that speaks CP866, shown through table 1 (no recoding).
  const std::string receipt = "\x88\xE2\xAE\xA3\xAE 150\r\n";
  QVERIFY(line->Write(receipt));
  QVERIFY(WaitFor([&] { return view->toPlainText().contains("0D 0A"); }));
  QCOMPARE(monitor->CounterLabel->text(), QString("Принято байт: 11"));
  const QString shown = view->toPlainText();
  QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  88 E2 AE A3 AE 20 31 35 30 0D 0A {17}\\S").match(shown).hasMatch(),
           qPrintable(shown));
  QVERIFY2(shown.endsWith("€в®Ј® 150‹0D›‹0A›"), qPrintable(shown));

  // The port's table becomes 2 (CP866): what is shown is read again through it, at once.
  WhenModal([](QWidget* d) {
    d->findChild<QComboBox*>("TableBox")->setCurrentIndex(1);
    d->close();
  });
  run.DoubleClick(run.Node(0, 1, 0));
  QVERIFY2(view->toPlainText().endsWith("Итого 150‹0D›‹0A›"), qPrintable(view->toPlainText()));
  QVERIFY(monitor->LineLabel->text().endsWith("таблица 2"));

  // The speed becomes 19200: the open line takes it at once.
  WhenModal([](QWidget* d) {
    d->findChild<QComboBox*>("BaudBox")->setCurrentIndex(4);
    d->close();
  });
  run.DoubleClick(run.Node(0, 2, 0));
  QCOMPARE(Speed(*line), speed_t{B19200});
  QVERIFY(monitor->IsReading());

  // Paused, the view stands still; nothing that came meanwhile is lost.
  QTest::mouseClick(monitor->PauseBtn, Qt::LeftButton);
  QVERIFY(line->Write("\x8F\xA0\xE3\xA7\xA0\r\n"));  // "Пауза"
  QVERIFY(WaitFor([&] { return monitor->received() == 18; }));
  QTest::qWait(150);
  QVERIFY(!view->toPlainText().contains("Пауза"));
  QTest::mouseClick(monitor->PauseBtn, Qt::LeftButton);
  QVERIFY(view->toPlainText().contains("Пауза‹0D›‹0A›"));

  // "Подобрать таблицу..." ranks the code pages by what came (CP866 first) and fills the port's
  // table (2) with the one picked; the monitor reads on through it at once.
  QStringList ranked;
  AnswerCodePageDialog("KOI8-R", "OKBtn", [&](TCodePageDlg* dialog) { ranked = Listed(dialog); });
  QTest::mouseClick(monitor->PickTableBtn, Qt::LeftButton);
  QCOMPARE(ranked.front(), Title("CP866"));
  QVERIFY(run.form()->model().tables[1].table == Page("KOI8-R").table);
  QVERIFY(std::equal(run.form()->model().tables[0].table.begin(), run.form()->model().tables[0].table.end(),
                     Identity().begin()));  // table 1 is not the port's
  QVERIFY(monitor->line().table == Page("KOI8-R").table);
  QVERIFY2(!view->toPlainText().contains("Пауза"), qPrintable(view->toPlainText()));

  // The record is every byte as it came.
  const auto saved = run.dir() / "record.bin";
  AnswerFileDialog("SaveRecordDialog", QString::fromStdString(saved.string()));
  QTest::mouseClick(monitor->SaveRecordBtn, Qt::LeftButton);
  QCOMPARE(ReadFile(saved), receipt + "\x8F\xA0\xE3\xA7\xA0\r\n");

  // Bytes that look like a wrong speed bring the hint.
  QVERIFY(line->Write(std::string(48, '\0') + std::string(16, '\xFF')));
  QVERIFY(WaitFor([&] { return !monitor->HintLabel->text().isEmpty(); }));

  QTest::mouseClick(monitor->ClearBtn, Qt::LeftButton);
  QCOMPARE(monitor->CounterLabel->text(), QString("Принято байт: 0"));
  QVERIFY(view->toPlainText().isEmpty());
  QVERIFY(monitor->record().empty());

  // The adapter is pulled out: said, with a way back once it is in again.
  line->CloseMaster();
  QVERIFY(WaitFor([&] { return !monitor->IsReading(); }));
  QVERIFY2(monitor->StatusLabel->text().startsWith("Устройство порта COM1 отключено"),
           qPrintable(monitor->StatusLabel->text()));
  QVERIFY(monitor->ReconnectBtn->isVisible());
  line.reset();
  std::filesystem::remove(run.dir() / "dosdevices" / "com1");
  line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 1);
  QTest::mouseClick(monitor->ReconnectBtn, Qt::LeftButton);
  QVERIFY2(monitor->IsReading(), qPrintable(monitor->StatusLabel->text()));
  QVERIFY(monitor->StatusLabel->text().isEmpty());
  QCOMPARE(Speed(*line), speed_t{B19200});  // the settings as the subtree shows them now
  QVERIFY(line->Write("OK"));
  QVERIFY(WaitFor([&] { return monitor->received() == 2; }));

  // The monitor button brings the open window back rather than open a second one.
  run.ClickButton("MonitorBtn");
  QCOMPARE(run.form()->findChildren<TPortMonitor*>().size(), 1);
  monitor->close();
  QVERIFY(WaitFor([&] { return run.form()->Monitor("COM1") == nullptr; }));
}

void InstallerToolsTest::theMonitorSaysWhyAPortCannotBeRead() {
  Run run(MonitorStore());
  qor::testing::PtyLine line(run.dir().path(), 1);
  SerialPortRoots roots = RootsInPrefix(run.dir().path());
  SerialPort recorder;  // the recorder holds COM1
  std::string why;
  QVERIFY2(recorder.Open("com1", roots, why), why.c_str());
  TPortMonitor* busy = OpenMonitor(run, 0);
  QVERIFY(busy && !busy->IsReading());
  QCOMPARE(busy->StatusLabel->text(), "Порт COM1 не открыт: " +
                                          QString::fromStdString((run.dir() / "dosdevices" / "com1").string()) +
                                          ": устройство или файл заняты");
  QVERIFY(busy->ReconnectBtn->isVisible());
  recorder.Close();
  QTest::mouseClick(busy->ReconnectBtn, Qt::LeftButton);
  QVERIFY(busy->IsReading());

  // COM2 has no device behind it (not connected: read at 9600 8N1, table 1). Its monitor comes
  // from the port's context menu.
  auto* view = run.find<QTreeView>("PortsView");
  auto* menu = run.find<QMenu>("PortMenu");
  const QPoint at = view->visualRect(run.Node(1)).center();
  QContextMenuEvent right_click(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &right_click);
  QVERIFY(WaitFor([&] { return menu->isVisible(); }));
  QCOMPARE(view->currentIndex(), run.Node(1));
  auto* action = menu->findChild<QAction*>("MonitorAction");
  QCOMPARE(action->text(), QString("Монитор порта"));
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
  TPortMonitor* missing = run.form()->Monitor("COM2");
  QVERIFY(missing && !missing->IsReading());
  QCOMPARE(missing->StatusLabel->text(), QString("Порт COM2 не открыт: COM2: такого порта нет"));
}

void InstallerToolsTest::theMonitorKeepsToItsDeviceAndItsBounds() {
  Run run(MonitorStore());
  // A UART on the board that the port list would number COM1 were it not for the link.
  qor::testing::PtyLine board(run.dir() / "board");
  std::filesystem::create_symlink(board.slavePath(), run.dir() / "dev" / "ttyS0");
  std::filesystem::create_directories(run.dir() / "sys" / "class" / "tty" / "ttyS0");
  WriteFile(run.dir() / "sys" / "class" / "tty" / "ttyS0" / "type", "4\n");
  auto line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 1);

  // The main window low on the screen: the monitor still opens whole on it.
  const QRect free = run.form()->screen()->availableGeometry();
  run.form()->move(free.right() - run.form()->width() / 2, free.bottom() - run.form()->height() / 3);
  TPortMonitor* monitor = OpenMonitor(run, 0);
  QVERIFY(monitor && monitor->IsReading());
  QVERIFY2(free.contains(monitor->frameGeometry()), qPrintable(QString("%1,%2 %3x%4")
                                                                   .arg(monitor->frameGeometry().x())
                                                                   .arg(monitor->frameGeometry().y())
                                                                   .arg(monitor->frameGeometry().width())
                                                                   .arg(monitor->frameGeometry().height())));

  // Paused under a flood, it holds what one view shows and no more; the rest is in the record.
  QTest::mouseClick(monitor->PauseBtn, Qt::LeftButton);
  const std::string piece(4096, 'A');
  const std::size_t flood = 2u << 20;
  std::size_t most_held = 0;
  for (std::size_t sent = 0; sent < flood; sent += piece.size()) {
    QVERIFY(line->Write(piece));
    QCoreApplication::processEvents();  // the monitor reads as the line fills
    most_held = std::max(most_held, monitor->pendingBytes());
  }
  // All of it comes, in whatever time a machine busy with other tests takes (here no measure of
  // speed: what is held is).
  QVERIFY2(WaitFor([&] { return monitor->received() == flood; }, 30000),
           qPrintable(QString::number(monitor->received()) + ": " + monitor->StatusLabel->text()));
  most_held = std::max(most_held, monitor->pendingBytes());
  QVERIFY2(most_held <= 80 * 1024, qPrintable(QString::number(most_held)));
  QCOMPARE(monitor->record().size(), flood);
  QTest::mouseClick(monitor->PauseBtn, Qt::LeftButton);
  QVERIFY(monitor->View->toPlainText().startsWith("… не показано байт: "));
  QCOMPARE(monitor->pendingBytes(), std::size_t{0});

  // A FIFO named as the record's file is refused at once, not waited on.
  ::mkfifo((run.dir() / "fifo.bin").c_str(), 0600);
  AnswerFileDialog("SaveRecordDialog", QString::fromStdString((run.dir() / "fifo.bin").string()));
  QTimer overwrite;  // the file dialog asks whether to replace what is there: yes
  connect(&overwrite, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      overwrite.stop();
      box->button(QMessageBox::Yes)->click();
    }
  });
  overwrite.start(5);
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(monitor->SaveRecordBtn, Qt::LeftButton);
  QVERIFY(clock.elapsed() < 5000);
  QVERIFY2(monitor->StatusLabel->text().endsWith("fifo.bin: это не обычный файл"), qPrintable(monitor->StatusLabel->text()));

  // After a pick from the code pages the monitor is still the window in front.
  AnswerCodePageDialog("CP866", "OKBtn");
  QTest::mouseClick(monitor->PickTableBtn, Qt::LeftButton);
  QVERIFY(WaitFor([&] { return QApplication::activeWindow() == monitor; }));

  // The adapter is pulled out and its link removed: reconnecting waits for it and never takes the
  // board's port, which COM1 would be without the link.
  line->CloseMaster();
  QVERIFY(WaitFor([&] { return !monitor->IsReading(); }));
  line.reset();
  std::filesystem::remove(run.dir() / "dosdevices" / "com1");
  QTest::mouseClick(monitor->ReconnectBtn, Qt::LeftButton);
  QVERIFY(!monitor->IsReading());
  QVERIFY2(monitor->StatusLabel->text().startsWith("Порт COM1: устройство отключено"), qPrintable(monitor->StatusLabel->text()));
  QVERIFY(!monitor->LineLabel->text().contains("ttyS0"));
  SerialPort other;  // the board's port is free
  std::string why;
  QVERIFY2(other.Open("com1", {run.dir() / "dev", run.dir() / "sys", {}}, why), why.c_str());
  QCOMPARE(other.device(), run.dir() / "dev" / "ttyS0");
  other.Close();

  // Plugged in again: new settings in the tree are tried at once, without "Подключиться снова".
  line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 1);
  WhenModal([](QWidget* d) {
    d->findChild<QComboBox*>("BaudBox")->setCurrentIndex(4);
    d->close();
  });
  run.DoubleClick(run.Node(0, 2, 0));
  QVERIFY2(monitor->IsReading(), qPrintable(monitor->StatusLabel->text()));
  QCOMPARE(Speed(*line), speed_t{B19200});
  QVERIFY(monitor->LineLabel->text().startsWith("COM1 (" + QString::fromStdString((run.dir() / "dosdevices" / "com1").string())));
}

void InstallerToolsTest::thePortTreeShowsDevicesAndFollowsHotPlug() {
  // No port list in the store: the machine's is made from the (fake) device folders. An FTDI
  // adapter is ttyUSB0 (COM1); dosdevices/com5 leads to a ttyUSB7 that is not there. COM2 has a
  // stored record but no device yet.
  TempDir dir;
  const SerialPortRoots roots{dir / "dev", dir / "sys", dir / "dosdevices"};
  using qor::testing::AddUsbAdapter;
  AddUsbAdapter(roots, "ttyUSB0", 1, "FTDI", "FT232R USB UART", "A10KZ3TX");
  std::filesystem::create_directories(roots.dosdevices);
  std::filesystem::create_symlink(roots.dev / "ttyUSB7", roots.dosdevices / "com5");
  Run run(kHeader + kSettings + "\"TablesCount\"=dword:00000001\n\"COM2\"=hex:" + Hex(Record(2, 1, 4800, 8, 0, 0, 0)) + "\n",
          {}, true, roots);
  auto* model = run.find<QTreeView>("PortsView")->model();
  QCOMPARE(run.Ports(), QStringList({"COM1[]", "COM5[]"}));
  const auto tip = [&](int row) { return model->index(row, 0).data(Qt::ToolTipRole).toString(); };
  const auto greyed = [&](int row) { return model->index(row, 0).data(Qt::ForegroundRole).isValid(); };
  const QString usb0 = QString::fromStdString((roots.dev / "ttyUSB0").string());
  QCOMPARE(tip(0), "Устройство: " + usb0 + "\nИзготовитель: FTDI\nИзделие: FT232R USB UART\nСерийный номер: A10KZ3TX");
  QVERIFY(!greyed(0));
  QCOMPARE(tip(1), "Нет устройства: порт ведёт на " + QString::fromStdString((roots.dev / "ttyUSB7").string()) +
                       ", а его нет.");
  QVERIFY(greyed(1));
  // The grey is also said in words: to a screen reader, the port's description is the reason.
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(run.find<QTreeView>("PortsView"));
  QCOMPARE(tree->tableInterface()->cellAt(1, 0)->text(QAccessible::Description), tip(1));
  run.Click(run.Node(0));
  QCOMPARE(run.find<QLabel>("DeviceLabel")->text(), tip(0));
  // Tab reaches it, so that a screen reader can read the device again.
  auto* device = run.find<QLabel>("DeviceLabel");
  QApplication::setActiveWindow(run.form());
  run.find<QWidget>("PortsView")->setFocus();
  for (int i = 0; i < 8 && QApplication::focusWidget() != device; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(device));

  // A second adapter is plugged in: it becomes COM2, with the settings stored for COM2.
  AddUsbAdapter(roots, "ttyUSB1", 2, "Prolific", "USB-Serial Controller", "");
  QVERIFY(WaitFor([&] { return run.Ports().size() == 3; }, 2000));
  QCOMPARE(run.Ports(), QStringList({"COM1[]", "COM5[]", "COM2[3,1,4800,8,нет,1,нет]"}));
  QCOMPARE(tip(2), "Устройство: " + QString::fromStdString((roots.dev / "ttyUSB1").string()) +
                       "\nИзготовитель: Prolific\nИзделие: USB-Serial Controller");
  QVERIFY(!run.Modified());  // the machine changed, not the settings

  // It is pulled out again: the port stays, greyed, with its settings.
  std::filesystem::remove(roots.dev / "ttyUSB1");
  QVERIFY(WaitFor([&] { return greyed(2); }, 2000));
  QCOMPARE(run.Ports(), QStringList({"COM1[]", "COM5[]", "COM2[3,1,4800,8,нет,1,нет]"}));
  QCOMPARE(tip(2), QString("Устройство порта отключено; настройки порта сохраняются."));
  QVERIFY(!greyed(0));

  // Links that change five times a second without end: the tree still follows within a second or so.
  QTimer churn;
  bool linked = false;
  connect(&churn, &QTimer::timeout, [&] {
    linked = !linked;
    if (linked) {
      std::filesystem::create_symlink(roots.dev / "ttyUSB9", roots.dosdevices / "com9");
    } else {
      std::filesystem::remove(roots.dosdevices / "com9");
    }
  });
  churn.start(200);
  QTest::qWait(500);
  std::filesystem::create_symlink(roots.dev / "ttyUSB0", roots.dosdevices / "com6");
  QElapsedTimer seen;
  seen.start();
  QVERIFY(WaitFor([&] { return run.Ports().contains("COM6[]"); }, 1500));
  qInfo("COM6 shown %lld ms after its link, under churn", seen.elapsed());
  churn.stop();

  // The device folder is removed and made again: what is linked in it afterwards is seen.
  std::filesystem::remove_all(roots.dosdevices);
  const int com6 = static_cast<int>(run.Ports().indexOf("COM6[]"));
  QVERIFY(WaitFor([&] { return greyed(com6); }, 2000));  // its link went with the folder
  QTest::qWait(400);
  std::filesystem::create_directories(roots.dosdevices);
  QTest::qWait(400);
  std::filesystem::create_symlink(roots.dev / "ttyUSB0", roots.dosdevices / "com7");
  QVERIFY(WaitFor([&] { return run.Ports().contains("COM7[]"); }, 2000));
}

void InstallerToolsTest::detectionFindsTheLineAndAppliesIt() {
  // A cash register at its own speed, framing and code page on COM1's far end, which hears at the
  // speed the monitor sets; COM1 is set to 9600 8N1 and shares table 1 with COM2.
  const struct {
    int baud;
    qor::testing::UartFraming framing;
    const char* page;
    bool applicable;  // the port's settings offer the speed
  } cases[] = {{4800, {8, 0, 0}, "KOI8-R", true}, {38400, {8, 0, 0}, "CP866", false}};
  for (const auto& c : cases) {
    Run run(TwoPortsSharingATable());
    auto line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 1);
    const std::string text = qor::testing::Receipt(true, 5, 300);
    qor::testing::CashRegister cash_register(*line, c.baud, c.framing, qor::testing::Encode(text, Page(c.page)));
    TPortMonitor* monitor = OpenMonitor(run, 0);
    QVERIFY(monitor && monitor->IsReading());
    QTest::mouseClick(monitor->DetectLineBtn, Qt::LeftButton);
    QVERIFY(monitor->IsDetecting());
    QCOMPARE(monitor->DetectLineBtn->text(), QString("Остановить определение"));
    const std::uint64_t received = monitor->received();
    bool kept = true;  // what is heard at the speeds tried is neither shown nor recorded
    QElapsedTimer took;
    took.start();
    QVERIFY(WaitFor([&] {
      const bool detecting = monitor->IsDetecting();
      if (detecting) kept = kept && monitor->received() == received;
      return !detecting;
    }, 15000));
    qInfo("%d baud %s: the monitor answered in %.1f s", c.baud, c.page, took.elapsed() / 1000.0);
    QVERIFY(kept);
    QCOMPARE(Speed(*line), speed_t{B9600});  // the port's own setting again
    QCOMPARE(monitor->DetectLineBtn->text(), QString("Определить параметры линии"));
    TLineDetectDlg* dialog = monitor->DetectDlg;
    QVERIFY2(dialog && dialog->isVisible(), qPrintable(monitor->HintLabel->text()));
    const QTableWidget* list = dialog->CandidatesList;
    QCOMPARE(list->item(0, 0)->text(), QString::number(c.baud));
    QCOMPARE(list->item(0, 1)->text(), QString("8"));
    // A pseudo-terminal marks no bad byte: the parity of an 8-bit line passes unseen.
    QCOMPARE(list->item(0, 2)->text(), QString("не определяется"));
    QVERIFY(!dialog->candidates().front().parityTold);
    QCOMPARE(list->item(0, 3)->text(), Title(c.page));
    // The reading is the receipt's text: no character that the receipt does not hold.
    const QString sample = QString::fromStdString(dialog->candidates().front().sample);
    QVERIFY(sample.size() >= 16);
    for (const QChar ch : sample) QVERIFY2(QString::fromStdString(text).contains(ch), qPrintable(sample));
    QCOMPARE(dialog->ApplyBtn->isEnabled(), c.applicable);
    if (c.applicable) {
      QVERIFY2(dialog->NoteLabel->text().contains("оставит чётность, заданную в параметрах порта"),
               qPrintable(dialog->NoteLabel->text()));
    }
    if (!c.applicable) {
      QVERIFY2(dialog->NoteLabel->text().contains("38400 бод"), qPrintable(dialog->NoteLabel->text()));
      QVERIFY(!run.form()->SaveBtn->isEnabled());
      continue;
    }
    WhenModal([](QWidget* box) { QTest::mouseClick(box->findChild<QPushButton*>("NewTableBtn"), Qt::LeftButton); }, nullptr,
              "SharedTableBox");
    QTest::mouseClick(dialog->ApplyBtn, Qt::LeftButton);
    QVERIFY(WaitFor([&] { return run.form()->SaveBtn->isEnabled(); }));
    const store::TreeNode* com1 = run.form()->model().ports.port(0);
    QCOMPARE(Texts(com1->child(2)), QStringList({"4800", "8", "нет", "1"}));
    QCOMPARE(Texts(com1->child(1)), QStringList{"3"});
    QVERIFY(run.form()->model().tables[2].table == Page(c.page).table);
    // The monitor reads on with what was applied.
    QCOMPARE(monitor->line().line.baud, 4800);
    QCOMPARE(monitor->line().tableNumber, 3);
    QCOMPARE(Speed(*line), speed_t{B4800});
  }
}

void InstallerToolsTest::detectionGivesTheLineBackAndSaysWhenNothingCame() {
  Run run(TwoPortsSharingATable());
  auto line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 1);
  // From the port's context menu: the monitor opens and listens.
  run.Click(run.Node(0));
  run.form()->PortMenu->findChild<QAction*>("DetectLineAction")->trigger();
  TPortMonitor* monitor = run.form()->Monitor("COM1");
  QVERIFY(monitor && monitor->IsDetecting());
  // Waiting for a receipt, at the fastest speed: a quiet line judges nothing.
  QVERIFY(WaitFor([&] { return Speed(*line) == B115200; }));
  QTest::qWait(300);
  QCOMPARE(Speed(*line), speed_t{B115200});
  QVERIFY2(monitor->HintLabel->text().contains("ждём данных: распечатайте чек на кассе"),
           qPrintable(monitor->HintLabel->text()));

  // Stopped by the user: the port's setting is back at once.
  QTest::mouseClick(monitor->DetectLineBtn, Qt::LeftButton);
  QVERIFY(!monitor->IsDetecting());
  QCOMPARE(Speed(*line), speed_t{B9600});
  QCOMPARE(monitor->HintLabel->text(), QString("Определение остановлено; параметры линии прежние."));

  // A quiet line: said after the time given, the port as it was, no readings to pick from.
  monitor->StartDetection(1);
  QVERIFY(WaitFor([&] { return !monitor->IsDetecting(); }, 4000));
  QCOMPARE(monitor->HintLabel->text(), QString("За 1 с ничего не пришло; параметры порта не изменены."));
  QCOMPARE(Speed(*line), speed_t{B9600});
  QVERIFY(!monitor->DetectDlg);
  QVERIFY(monitor->IsReading());
  QVERIFY(!run.form()->SaveBtn->isEnabled());

  // The device pulled out while listening: detection ends with the line, which says so.
  monitor->StartDetection();
  QVERIFY(monitor->IsDetecting());
  line->CloseMaster();
  QVERIFY(WaitFor([&] { return !monitor->IsReading(); }, 4000));
  QVERIFY(!monitor->IsDetecting());
  QVERIFY(monitor->ReconnectBtn->isVisibleTo(monitor));
  QCOMPARE(monitor->DetectLineBtn->text(), QString("Определить параметры линии"));

  // Closed while listening: the window goes, and nothing is left running.
  line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 2);
  std::filesystem::remove(run.dir() / "dosdevices" / "com1");
  std::filesystem::create_symlink(line->slavePath(), run.dir() / "dosdevices" / "com1");
  QTest::mouseClick(monitor->ReconnectBtn, Qt::LeftButton);
  QVERIFY(monitor->IsReading());
  monitor->StartDetection();
  monitor->close();
  QVERIFY(WaitFor([&] { return run.form()->Monitor("COM1") == nullptr; }));
  QTest::qWait(400);  // a listen's timer would have fired by now
}

void InstallerToolsTest::detectionListensAsLongAsTheInstallerNeeds() {
  // The installer presses the button and walks to the register, whose receipt comes 13 s later.
  Run run(TwoPortsSharingATable());
  auto line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 1);
  TPortMonitor* monitor = OpenMonitor(run, 0);
  QVERIFY(monitor && monitor->IsReading());
  QCOMPARE(monitor->DetectLimitBox->value(), 2);
  QCOMPARE(monitor->DetectLimitBox->suffix(), QString(" мин"));
  qor::testing::TrafficPlan plan;
  plan.seconds = 40;
  plan.first = 13;
  plan.count = 1;
  qor::testing::CashRegister cash_register(*line, 9600, {8, 0, 0},
                                           qor::testing::Encode(qor::testing::Receipt(true, 7, 600), Page("CP866")), plan);
  QElapsedTimer listening;
  listening.start();
  QTest::mouseClick(monitor->DetectLineBtn, Qt::LeftButton);
  QVERIFY(monitor->IsDetecting());
  QVERIFY(!monitor->DetectLimitBox->isEnabled());
  // It says what it waits for and the time it has left.
  QVERIFY(WaitFor([&] { return monitor->HintLabel->text().contains("(осталось 1:5"); }, 5000));
  QVERIFY2(monitor->HintLabel->text().contains("ждём данных: распечатайте чек на кассе"),
           qPrintable(monitor->HintLabel->text()));
  QTest::qWait(static_cast<int>(11000 - listening.elapsed()));  // beyond the 10 s it once gave up after
  QVERIFY2(monitor->IsDetecting(), qPrintable(monitor->HintLabel->text()));
  QVERIFY(WaitFor([&] { return !monitor->IsDetecting(); }, 20000));
  TLineDetectDlg* dialog = monitor->DetectDlg;
  QVERIFY2(dialog && dialog->isVisible(), qPrintable(monitor->HintLabel->text()));
  QCOMPARE(dialog->CandidatesList->item(0, 0)->text(), QString("9600"));
  QVERIFY(monitor->DetectLimitBox->isEnabled());

  // A limit of its own: a quiet line is given up after it.
  monitor->DetectLimitBox->setValue(1);
  QTest::mouseClick(monitor->DetectLineBtn, Qt::LeftButton);
  QVERIFY(WaitFor([&] { return monitor->HintLabel->text().contains("(осталось 0:5") ||
                               monitor->HintLabel->text().contains("(осталось 1:00"); }, 2000));
  QTest::mouseClick(monitor->DetectLineBtn, Qt::LeftButton);
  QVERIFY(!monitor->IsDetecting());
}

void InstallerToolsTest::aLoneShortReceiptGivesTheLikelySpeedAndAsksForAnother() {
  // One line at 38400 baud: over before the monitor has turned to its speed.
  Run run(TwoPortsSharingATable());
  auto line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 1);
  TPortMonitor* monitor = OpenMonitor(run, 0);
  QVERIFY(monitor && monitor->IsReading());
  qor::testing::TrafficPlan plan;
  plan.seconds = 30;
  plan.first = 0.8;
  plan.count = 1;
  plan.every = 30;
  qor::testing::CashRegister cash_register(*line, 38400, {8, 0, 0},
                                           qor::testing::Encode("Сыр российский 2 x 45.00\r\n", Page("CP866")), plan);
  monitor->StartDetection(4);
  QVERIFY(WaitFor([&] { return !monitor->IsDetecting(); }, 8000));
  const QString said = monitor->HintLabel->text();
  QVERIFY2(said.contains("скорее всего 38400 бод, но чек был слишком коротким"), qPrintable(said));
  QVERIFY2(said.contains("Распечатайте ещё один чек"), qPrintable(said));
  QVERIFY(!monitor->DetectDlg || !monitor->DetectDlg->isVisible());
}

void InstallerToolsTest::theMonitorGivesThePortBackWhenItCloses() {
  // Another program left the line at 2400 baud, 7E1, reads of one byte at least; the monitor
  // reads it at COM1's 9600 8N1 and puts that back however its window goes.
  for (const bool form_goes : {false, true}) {
    auto run = std::make_unique<Run>(TwoPortsSharingATable());
    auto line = std::make_unique<qor::testing::PtyLine>(run->dir().path(), 1);
    termios before = line->Settings();
    ::cfsetispeed(&before, B2400);
    ::cfsetospeed(&before, B2400);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB;
    before.c_cc[VMIN] = 1;
    line->SetSettings(before);
    before = line->Settings();
    TPortMonitor* monitor = OpenMonitor(*run, 0);
    QVERIFY(monitor && monitor->IsReading());
    QCOMPARE(Speed(*line), speed_t{B9600});
    monitor->StartDetection(30);  // and it was listening at another speed
    QVERIFY(WaitFor([&] { return Speed(*line) == B115200; }));
    if (form_goes) {
      run.reset();
    } else {
      monitor->close();
      QVERIFY(WaitFor([&] { return run->form()->Monitor("COM1") == nullptr; }));
    }
    const termios after = line->Settings();
    QCOMPARE(::cfgetospeed(&after), ::cfgetospeed(&before));
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(after.c_cc[VMIN], before.c_cc[VMIN]);
    QCOMPARE(after.c_cc[VTIME], before.c_cc[VTIME]);
  }
}

void InstallerToolsTest::theInsetShowsTheLinesInThePortsCorner() {
  Run run(TwoPortsSharingATable());
  auto line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 1);
  TPortMonitor* monitor = OpenMonitor(run, 0);
  QVERIFY(monitor && monitor->IsReading());
  QTest::mouseClick(monitor->InsetBtn, Qt::LeftButton);
  TInsetPreview* inset = monitor->Inset;
  QVERIFY(inset && QTest::qWaitForWindowExposed(inset));
  QVERIFY2(inset->NoteLabel->text().contains("правый-нижний"), qPrintable(inset->NoteLabel->text()));

  // "Итого 150" in CP866, read through table 1 (no recoding) and then through table 2 (CP866).
  QVERIFY(line->Write("\x88\xE2\xAE\xA3\xAE 150\r\n"));
  QVERIFY(WaitFor([&] { return inset->text().Lines().size() == 1; }));
  QCOMPARE(inset->text().Lines().front(), QString("€в®Ј® 150"));
  WhenModal([](QWidget* d) {
    d->findChild<QComboBox*>("TableBox")->setCurrentIndex(1);
    d->close();
  });
  run.DoubleClick(run.Node(0, 1, 0));
  QCOMPARE(inset->text().Lines().front(), QString("Итого 150"));
  QVERIFY(WaitFor([&] {
    const QRect changed = [&] {
      QRect r;
      for (int y = 0; y < inset->shown().height(); y += 2)
        for (int x = 0; x < inset->shown().width(); x += 2)
          if (inset->shown().pixel(x, y) != inset->picture().pixel(x, y)) r |= QRect(x, y, 1, 1);
      return r;
    }();
    return !changed.isEmpty() && changed.left() >= 360 && changed.top() >= 288;
  }));

  // "нет" (the corner pressed again, released): the window says that the port insets nothing,
  // and draws nothing.
  WhenModal([](QWidget* d) {
    QTest::mouseClick(d->findChild<QAbstractButton*>("SpeedButton4"), Qt::LeftButton);
    d->close();
  });
  run.DoubleClick(run.Node(0, 3, 0));
  QVERIFY2(inset->NoteLabel->text().contains("COM1 не врезает текст"), qPrintable(inset->NoteLabel->text()));
  QVERIFY(inset->shown() == inset->picture().convertToFormat(QImage::Format_RGB32));

  // Escape closes each window, from a control that has no use for it: the preview, then the
  // monitor (which lets the port go).
  const QPointer<TInsetPreview> preview(inset);
  QTest::keyClick(inset->TestPictureBtn, Qt::Key_Escape);
  QVERIFY(preview && !preview->isVisible());
  QVERIFY(monitor->isVisible());
  QTest::keyClick(monitor->PauseBtn, Qt::Key_Escape);
  QVERIFY(WaitFor([&] { return run.form()->Monitor("COM1") == nullptr; }));
}
// The countdown and the counts of a detection change its hint every second or faster; a screen
// reader is told at most every few seconds, and at once of the answer.
namespace {
QAccessible::UpdateHandler g_bridge = nullptr;
const QObject* g_counted = nullptr;
int g_names = 0;
void CountNames(QAccessibleEvent* event) {
  if (event->type() == QAccessible::NameChanged && event->object() == g_counted) ++g_names;
  if (g_bridge) g_bridge(event);
}
}  // namespace

void InstallerToolsTest::aDetectionsProgressIsSaidAtMostEveryFewSeconds() {
  Run run(MonitorStore());
  auto line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 1);
  TPortMonitor* monitor = OpenMonitor(run, 0);
  QVERIFY(monitor && monitor->IsReading());
  g_counted = monitor->HintLabel;
  g_names = 0;
  g_bridge = QAccessible::installUpdateHandler(CountNames);
  monitor->StartDetection(4);
  QTest::qWait(3500);
  const int during = g_names;
  QVERIFY(WaitFor([&] { return !monitor->IsDetecting(); }, 4000));
  QAccessible::installUpdateHandler(g_bridge);
  g_bridge = nullptr;
  QVERIFY2(during <= 1, qPrintable(QString::number(during)));
  QCOMPARE(monitor->HintLabel->text(), QString("За 4 с ничего не пришло; параметры порта не изменены."));
  QCOMPARE(QAccessible::queryAccessibleInterface(monitor->HintLabel)->text(QAccessible::Name), monitor->HintLabel->text());
  QVERIFY(monitor->HintLabel->focusPolicy() & Qt::TabFocus);  // to be read again
}

// On the accessibility bus, what a screen reader hears of the monitor, one action at a time:
// the line once as it opens, the device unplugged once, the line back (naming the port, after the
// focus has moved), a detection's instruction at its start and its progress at most every 5 s,
// its answer, and the preview's picture in words.
void InstallerToolsTest::aScreenReaderHearsEachOfTheMonitorsNewsOnce() {
  namespace atspi = qor::testing::atspi;
  if (atspi::Tools().isEmpty()) QSKIP("needs the accessibility bus: run through tests/support/atspi_session.sh");
  // The listener first: started later, it would inherit the line's master and keep it open.
  atspi::Listener reader;
  QVERIFY(reader.Start());
  Run run(kHeader + kTwoPorts + kSettings + "\"TablesCount\"=dword:00000001\n\"Table-1\"=hex:" + Hex(Identity()) +
          "\n\"COM1\"=hex:" + Hex(Record(0, 1, 9600, 8, 0, 0, 1)) + "\n");
  auto line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 1);
  TPortMonitor* monitor = nullptr;
  TLineDetectDlg dialog;
  const std::vector<atspi::Action> actions = {
      {"the monitor opens",
       [&] {
         monitor = OpenMonitor(run, 0);
         QVERIFY(monitor && monitor->IsReading());
         QVERIFY(QTest::qWaitForWindowActive(monitor));
       },
       {{"COM1 (", 1}, {"[empty notification]", 0}}},
      {"the device unplugged",
       [&] {
         QVERIFY(line->Write("OK"));
         QVERIFY(WaitFor([&] { return monitor->received() == 2; }));
         line->CloseMaster();
         QVERIFY(WaitFor([&] { return !monitor->IsReading(); }));
       },
       {{"Устройство порта COM1 отключено", 1}, {"Чтение порта", 0}}},
      {"a new device, Tab to «Подключиться снова», Space",
       [&] {
         line.reset();
         std::filesystem::remove(run.dir() / "dosdevices" / "com1");
         line = std::make_unique<qor::testing::PtyLine>(run.dir().path(), 1);
         monitor->ReconnectBtn->setFocus(Qt::TabFocusReason);
         atspi::Key(Qt::Key_Space);
         QVERIFY(WaitFor([&] { return monitor->IsReading(); }));
       },
       {{"Порт COM1 снова открыт: COM1 (", 1}},
       "Принятые данные",
       "Порт COM1 снова открыт: COM1 ("},
      {"detection for 11 s",
       [&] {
         monitor->StartDetection(11);
         QVERIFY(WaitFor([&] { return !monitor->IsDetecting(); }, 15000));
       },
       {{"ждём данных: распечатайте чек на кассе", 1, 3},
        {"Определение параметров линии", 2, 3},
        {"За 11 с ничего не пришло; параметры порта не изменены.", 1}},
       "",
       "За 11 с ничего не пришло"},
      {"the preview, Tab to its picture",
       [&] {
         QVERIFY(line->Write("\r\nCAM1 12:00:01 \xCF\xD0\xCE\xC4\xC0\xC6\xC0\r\n"));  // ПРОДАЖА in Windows-1251
         QVERIFY(WaitFor([&] { return monitor->received() >= 26; }));
         QTest::mouseClick(monitor->InsetBtn, Qt::LeftButton);
         QVERIFY(monitor->Inset && QTest::qWaitForWindowActive(monitor->Inset));
         monitor->Inset->PictureView->setFocus(Qt::TabFocusReason);
       },
       {{"Кадр с врезкой в кадре: OK; CAM1 12:00:01 ПРОДАЖА", 1}}},  // the lines drawn, oldest first
      {"a found reading for a port not connected",
       [&] {
         dialog.SetCandidates("COM1", OneReadingFound(), /*connected=*/false, QString());
         dialog.show();
         QVERIFY(QTest::qWaitForWindowActive(&dialog));
         QTest::qWait(1000);  // as long as a user listens to it
       },
       {{"Порт не подключён: подключите его, чтобы записать параметры линии.", 1}}},
      {"Enter on the list", [&] { atspi::Key(Qt::Key_Return); },
       {{"Порт не подключён: подключите его, чтобы записать параметры линии.", 1}}},
  };
  const QStringList problems = atspi::Hear(reader, actions);
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
}
#endif

QOR_QTEST_MAIN(InstallerToolsTest)
#include "installer_tools_test.moc"
